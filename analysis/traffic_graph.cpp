// Filled in by the traffic model work.
