#!/usr/bin/env python3
"""Reads a FAT32 image on its own, for the tests of the cluster map.

Usage: FatClusters.py IMAGE [NAME ...]
Prints one JSON object: "total", the number of data clusters; "free", the
free clusters as [first, count] runs; and for each NAME (an 8.3 name in the
root folder, e.g. FRAG.BIN) its clusters in chain order. Clusters are
numbered from 0 at the first data cluster, as the volume's retrieval
pointers number them (FAT entry 2 is cluster 0).
"""
import json
import struct
import sys


def main():
    image = open(sys.argv[1], "rb").read()
    bytes_per_sector, sectors_per_cluster, reserved, fats = struct.unpack_from("<HBHB", image, 11)
    total_sectors = struct.unpack_from("<H", image, 19)[0] or struct.unpack_from("<I", image, 32)[0]
    fat_sectors, _, _, root_cluster = struct.unpack_from("<IHHI", image, 36)
    data_start = (reserved + fats * fat_sectors) * bytes_per_sector
    cluster_bytes = bytes_per_sector * sectors_per_cluster
    total = (total_sectors - reserved - fats * fat_sectors) // sectors_per_cluster
    fat_offset = reserved * bytes_per_sector

    def entry(n):
        return struct.unpack_from("<I", image, fat_offset + 4 * n)[0] & 0x0FFFFFFF

    def chain(first):
        clusters, n = [], first
        while 2 <= n < 0x0FFFFFF7 and len(clusters) <= total:
            clusters.append(n - 2)
            n = entry(n)
        return clusters

    free, run = [], None
    for lcn in range(total):
        if entry(lcn + 2) == 0:
            if run and run[0] + run[1] == lcn:
                run[1] += 1
            else:
                run = [lcn, 1]
                free.append(run)
    names = {}
    root = b"".join(image[data_start + c * cluster_bytes:data_start + (c + 1) * cluster_bytes]
                    for c in chain(root_cluster))
    for at in range(0, len(root), 32):
        record = root[at:at + 32]
        if record[0] in (0, 0xE5) or record[11] == 0x0F:
            continue
        name = record[0:8].decode("latin-1").rstrip() + "." + record[8:11].decode("latin-1").rstrip()
        first = struct.unpack_from("<H", record, 20)[0] << 16 | struct.unpack_from("<H", record, 26)[0]
        names[name.rstrip(".")] = chain(first) if first else []
    out = {"total": total, "free": free, "files": {n: names.get(n.upper()) for n in sys.argv[2:]}}
    print(json.dumps(out))


if __name__ == "__main__":
    main()
