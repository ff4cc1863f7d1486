// Running the rpm program (not built yet).
