#!/bin/bash
# The images of the cluster map's tests, made in the folder $1:
# h.img, FAT32 of 512-byte clusters holding 200 small files with gaps between
# them, FRAG.BIN (2.5 MB) written into those gaps, so fragmented, and
# EMPTY.BIN; n.img, NTFS with small.txt kept inside its file record.
set -e
cd "$1"
/usr/sbin/mkfs.fat -C -F 32 -s 1 h.img 65536 >/dev/null
mkdir -p small
for i in $(seq 100 499); do head -c 8192 /dev/zero > small/s$i.bin; done
mcopy -i h.img small/*.bin ::/
for i in $(seq 100 2 499); do mdel -i h.img ::/s$i.bin; done
# The next-free hint back at the start, so that the new file fills the gaps.
python3 -c "import struct; f=open('h.img','r+b'); s=struct.unpack_from('<H',f.read(512),48)[0]; f.seek(s*512+492); f.write(struct.pack('<I',2))"
head -c 2500000 /dev/zero | tr '\0' 'F' > FRAG.BIN
: > EMPTY.BIN
mcopy -i h.img FRAG.BIN EMPTY.BIN ::/
truncate -s 16M n.img
/usr/sbin/mkntfs -F -Q -q n.img
echo small > small.txt
ntfscp n.img small.txt small.txt
