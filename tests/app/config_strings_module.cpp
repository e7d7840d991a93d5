// A module that only carries a string table; the tests load it as data.
int ConfigStringsModuleMarker() { return 0; }
