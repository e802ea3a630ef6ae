#!/usr/bin/env python3
"""Counts the fragmented files and directories of a FAT32 image from its
own tables, independently of the program: prints one JSON object with the
number of files, of fragmented files, of their excess fragments (pieces
beyond the first), of directories and of fragmented directories.

    FatFragments.py IMAGE
"""
import json
import struct
import sys


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    bytes_per_sector, sectors_per_cluster, reserved, fats = struct.unpack_from("<HBHB", data, 11)
    fat_sectors, = struct.unpack_from("<I", data, 36)
    root_cluster, = struct.unpack_from("<I", data, 44)
    if fat_sectors == 0:
        raise SystemExit("not a FAT32 image")
    fat_offset = reserved * bytes_per_sector
    data_offset = (reserved + fats * fat_sectors) * bytes_per_sector
    cluster_bytes = sectors_per_cluster * bytes_per_sector

    def next_cluster(cluster):
        value, = struct.unpack_from("<I", data, fat_offset + 4 * cluster)
        return value & 0x0FFFFFFF

    def chain(first):
        clusters, seen = [], set()
        cluster = first
        while 2 <= cluster < 0x0FFFFFF8 and cluster not in seen:
            seen.add(cluster)
            clusters.append(cluster)
            cluster = next_cluster(cluster)
        return clusters

    def pieces(clusters):
        return sum(1 for i, c in enumerate(clusters) if i == 0 or c != clusters[i - 1] + 1)

    counts = {"files": 0, "fragmented_files": 0, "excess_fragments": 0,
              "directories": 0, "fragmented_directories": 0}

    def walk(first):
        clusters = chain(first)
        for cluster in clusters:
            base = data_offset + (cluster - 2) * cluster_bytes
            for offset in range(base, base + cluster_bytes, 32):
                entry = data[offset:offset + 32]
                if entry[0] == 0:
                    return
                attributes = entry[11]
                if entry[0] == 0xE5 or attributes == 0x0F or attributes & 0x08:
                    continue
                if entry[:2] in (b".\x20", b"..") :
                    continue
                start = struct.unpack_from("<H", entry, 20)[0] << 16 | struct.unpack_from("<H", entry, 26)[0]
                parts = pieces(chain(start)) if start else 0
                if attributes & 0x10:
                    counts["directories"] += 1
                    counts["fragmented_directories"] += parts > 1
                    walk(start)
                else:
                    counts["files"] += 1
                    counts["fragmented_files"] += parts > 1
                    counts["excess_fragments"] += max(parts - 1, 0)

    walk(root_cluster)
    print(json.dumps(counts))


if __name__ == "__main__":
    main(sys.argv[1])
