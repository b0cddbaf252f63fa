// The source that the tests' precompiled header is made with (see tests/CMakeLists.txt);
// it holds nothing of its own.
