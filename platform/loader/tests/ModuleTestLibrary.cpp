// A small library for the loader tests with one exported function.
extern "C" __attribute__((visibility("default"))) int CvxTestAnswer() { return 42; }
