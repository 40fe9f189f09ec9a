// Filled in by the dissector work.
