// Repository context through libdnf (not built yet).
