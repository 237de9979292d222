"""leaptrail-analyze: Leaptrail's report lines, or leaptrail-lab's output,
set beside an ideal random hash.

Leaptrail hashes knight's tours into a table of m = 2^27 slots and, every
ReportAtEvery tours, prints one line per hash with the tours hashed so far
n, the deepest slot count c, how many slots hold c, and how many slots are
still empty.  For each such line the command works out what a perfectly
random hash would have shown after the same n keys, so that a reader can
tell whether a measured figure is luck or a flaw of the hash.

The modules, along the data's path:
  readers   the inputs read into a Run of Reports (runs), each format its
            own module, the lab's cut JSON parsed by cut_json
  laws      the laws of an ideal random hash, at one look and over all
  figures   the figures of one look beside the ideal's
  tables    those figures as a table or CSV
  verdict   each hash judged over its looks, or the lab's own verdict
  plots     -log2 p of each figure against tours
  cli       the command line
text holds how numbers are shown and input quoted.
"""
