// Filled in with its unit.
