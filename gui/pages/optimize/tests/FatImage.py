#!/usr/bin/env python3
"""Reads a FAT32 image from its own tables, independently of the program,
for the tests of the optimise pages. Prints one JSON object.

    FatImage.py fragments IMAGE
        the number of files, of fragmented files, of their excess fragments
        (pieces beyond the first), of directories and of fragmented
        directories.
    FatImage.py clusters IMAGE [NAME ...]
        "total", the number of data clusters; "free", the free clusters as
        [first, count] runs; and for each NAME (an 8.3 name in the root
        folder, e.g. FRAG.BIN) its clusters in chain order. Clusters are
        numbered from 0 at the first data cluster, as the volume's retrieval
        pointers number them (FAT entry 2 is cluster 0).
"""
import json
import struct
import sys


class FatImage:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        bytes_per_sector, sectors_per_cluster, reserved, fats = struct.unpack_from("<HBHB", self.data, 11)
        total_sectors = struct.unpack_from("<H", self.data, 19)[0] or struct.unpack_from("<I", self.data, 32)[0]
        fat_sectors, _, _, self.root_cluster = struct.unpack_from("<IHHI", self.data, 36)
        if fat_sectors == 0:
            raise SystemExit("not a FAT32 image")
        self.fat_offset = reserved * bytes_per_sector
        self.data_offset = (reserved + fats * fat_sectors) * bytes_per_sector
        self.cluster_bytes = sectors_per_cluster * bytes_per_sector
        self.total = (total_sectors - reserved - fats * fat_sectors) // sectors_per_cluster

    def entry(self, cluster):
        return struct.unpack_from("<I", self.data, self.fat_offset + 4 * cluster)[0] & 0x0FFFFFFF

    def chain(self, first):
        """FAT cluster numbers of a chain, stopping at its end, a bad mark or a loop."""
        clusters, seen, cluster = [], set(), first
        while 2 <= cluster < 0x0FFFFFF7 and cluster not in seen:
            seen.add(cluster)
            clusters.append(cluster)
            cluster = self.entry(cluster)
        return clusters

    def entries(self, first):
        """The 32-byte records of a directory, up to its end mark."""
        for cluster in self.chain(first):
            base = self.data_offset + (cluster - 2) * self.cluster_bytes
            for offset in range(base, base + self.cluster_bytes, 32):
                record = self.data[offset:offset + 32]
                if record[0] == 0:
                    return
                yield record

    @staticmethod
    def first_cluster(record):
        return struct.unpack_from("<H", record, 20)[0] << 16 | struct.unpack_from("<H", record, 26)[0]


def fragments(image):
    def pieces(clusters):
        return sum(1 for i, c in enumerate(clusters) if i == 0 or c != clusters[i - 1] + 1)

    counts = {"files": 0, "fragmented_files": 0, "excess_fragments": 0,
              "directories": 0, "fragmented_directories": 0}

    def walk(first):
        for record in image.entries(first):
            attributes = record[11]
            if record[0] == 0xE5 or attributes == 0x0F or attributes & 0x08:
                continue
            if record[:2] in (b".\x20", b".."):
                continue
            start = image.first_cluster(record)
            parts = pieces(image.chain(start)) if start else 0
            if attributes & 0x10:
                counts["directories"] += 1
                counts["fragmented_directories"] += parts > 1
                walk(start)
            else:
                counts["files"] += 1
                counts["fragmented_files"] += parts > 1
                counts["excess_fragments"] += max(parts - 1, 0)

    walk(image.root_cluster)
    return counts


def clusters(image, wanted):
    free, run = [], None
    for lcn in range(image.total):
        if image.entry(lcn + 2) == 0:
            if run and run[0] + run[1] == lcn:
                run[1] += 1
            else:
                run = [lcn, 1]
                free.append(run)
    names = {}
    for record in image.entries(image.root_cluster):
        if record[0] == 0xE5 or record[11] == 0x0F:
            continue
        name = record[0:8].decode("latin-1").rstrip() + "." + record[8:11].decode("latin-1").rstrip()
        first = image.first_cluster(record)
        names[name.rstrip(".")] = [c - 2 for c in image.chain(first)] if first else []
    return {"total": image.total, "free": free, "files": {n: names.get(n.upper()) for n in wanted}}


def main(argv):
    if len(argv) < 3 or argv[1] not in ("fragments", "clusters"):
        raise SystemExit(__doc__)
    image = FatImage(argv[2])
    result = fragments(image) if argv[1] == "fragments" else clusters(image, argv[3:])
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv)
