// Kestrelvault: the desktop application's entry point.
int main() { return 0; }
