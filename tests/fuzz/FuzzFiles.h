// The suite fuzz targets' private machine and their way of putting an
// input where a program looks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A machine of the fuzz run's own (registry, drives, COM and sockets
// ready), made on first use and removed at exit.
void EnsurePrefix();
// Writes the input as a file at a Windows path of the prefix, making its
// folders.
void WriteFile(const std::u16string& path, const std::uint8_t* data, std::size_t size);
