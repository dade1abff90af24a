// Replaced as the library gains its first sources.
