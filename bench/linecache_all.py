"""Reads lines 1 to LINES of FILE, each by its number, with linecache, checking the cache's
freshness before each line as a program does that may see the file change: the peer of
`linefiles-op read-all`. Prints the characters read."""
import linecache
import sys

name = sys.argv[1]
lines = int(sys.argv[2])
total = 0
for number in range(1, lines + 1):
    linecache.checkcache(name)
    total += len(linecache.getline(name, number))
print(total)
