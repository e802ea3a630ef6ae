// Entry points over bytes from outside that the platform decodes: one
// input each, never a crash, a hang or a read out of bounds whatever the
// bytes. libFuzzer drives them in a clang build (LibFuzzerMain.cpp); the
// test suite drives them with bounded random mutations of real inputs
// under the address and undefined-behaviour checkers (MutationTest.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// A COM request from a peer: the first byte picks the request type, the
// next four the method of the test echo object, the rest are arguments
// (or, with the type byte's high bit, the bytes are a raw socket stream).
int FuzzComWire(const std::uint8_t* data, std::size_t size);
// A registry script imported into a private prefix.
int FuzzRegFile(const std::uint8_t* data, std::size_t size);
// The start of a FAT volume image (the rest of a small image is zeros),
// mounted and walked.
int FuzzFatMount(const std::uint8_t* data, std::size_t size);
// A registry hive file (regf) loaded under HKEY_USERS, written back and
// loaded again when it loads.
int FuzzHiveLoad(const std::uint8_t* data, std::size_t size);
// An account's registry store (the SQLite file of HKEY_USERS\<SID>) opened
// by root's registry, walked, its security read, and written.
int FuzzRegistryStore(const std::uint8_t* data, std::size_t size);
// A compression unit's bytes decompressed as LZNT1 into buffers of several
// sizes.
int FuzzLznt1(const std::uint8_t* data, std::size_t size);
// An address (the bytes as UTF-16 units) canonicalised and cracked into
// buffers of several sizes and into pointers within the text.
int FuzzUrl(const std::uint8_t* data, std::size_t size);
// A program file (PE, ELF or .ico): its version block and its icons with
// their pixels.
int FuzzProgramResources(const std::uint8_t* data, std::size_t size);
// An initialisation file (a browser's profiles.ini): its sections, keys
// and values read into buffers of several sizes, then one value written.
int FuzzProfileStrings(const std::uint8_t* data, std::size_t size);
// A registry value (the first byte its type, the rest its data) read as
// text, a list of texts, numbers and raw bytes.
int FuzzRegistryValues(const std::uint8_t* data, std::size_t size);
// A web server's answer (status line, header lines, body) to an HTTP
// request, its status and length queried and its body read.
int FuzzHttpHeaders(const std::uint8_t* data, std::size_t size);
