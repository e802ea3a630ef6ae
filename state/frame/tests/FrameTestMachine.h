// The frame tests' shared machine and files (see FrameTestMachine.cpp).
#pragma once

#include <filesystem>
#include <string>

#include "TestSupport.h"

const TestPrefix& FrameTestPrefix();
// A file of the build's programs folder (relative paths from there).
std::filesystem::path BuildFile(const std::string& relative);
// The test server library of the frame's tests.
std::filesystem::path TestServerFile();
