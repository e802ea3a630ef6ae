// The statistics form: the byte string that IDriveManager::GetStatisticsInfo
// hands a client. It is the 93 fields of VolumeStatisticsRecord in
// declaration order, little-endian, without header, padding or trailer:
// i32/u32/f32 as 4 bytes, f64 as 8, a text as a u32 count of UTF-16 units
// and the units, a list as a u32 count and its entries. The form of a fresh
// record is 480 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/server/VolumeStatistics.h"

// The exact length of the record's form.
std::size_t StatisticsFormSize(const VolumeStatisticsRecord& record);
// Writes the form at `position` of a buffer that has room for it; returns
// the position behind the last field.
std::uint8_t* WriteStatisticsForm(const VolumeStatisticsRecord& record, std::uint8_t* position);
// The form as a byte string.
std::string StatisticsFormBytes(const VolumeStatisticsRecord& record);
// Reads a form from [*position, end): every count and length is checked
// against the bytes that are there. On success the record holds the form
// and *position is behind it; on failure false and the record unchanged.
bool ReadStatisticsForm(const std::uint8_t** position, const std::uint8_t* end, VolumeStatisticsRecord& record);

// The unmovable-file list as the service module serves it: a u32 count,
// then per entry its path and its reason, error and fragments as i32.
std::string NotProcessedListBytes(const std::vector<NotProcessedEntry>& list);
bool ReadNotProcessedList(const std::uint8_t** position, const std::uint8_t* end, std::vector<NotProcessedEntry>& list);
