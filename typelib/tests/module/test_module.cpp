// A module with nothing but its records: read from its file, never loaded.
int q7TypelibTestModuleAnchor = 0;
