// A library with nothing in it but the build's version resource, which the
// build adds (calvorix_version_resource).
extern "C" int CvxVersionProbe() { return 1; }
