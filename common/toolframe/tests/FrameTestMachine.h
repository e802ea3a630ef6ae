// The frame tests' shared machine and files (see FrameTestMachine.cpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "Nq2Tool.h"
#include "tests/support/include/TestSupport.h"

const TestPrefix& FrameTestPrefix();
// A file of the build's programs folder (relative paths from there).
std::filesystem::path BuildFile(const std::string& relative);
// The test server library of the frame's tests.
std::filesystem::path TestServerFile();

// Loads the test server through the platform's loader (FreeLibrary ends
// each load).
HMODULE LoadTestServer();
// A new tool of the test server's ordinary class.
HRESULT CreateOrdinaryTestTool(HMODULE server, INQ2Tool** tool);

// Polls `done` until it holds or `limit` passes; its last answer.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
