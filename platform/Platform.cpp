// The shared library `platform` is made of its modules (see CMakeLists.txt).
