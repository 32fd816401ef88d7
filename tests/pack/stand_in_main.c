// A launcher entry for tests of the packer alone: writes one embedded item to standard output,
// so a test can see exactly what the linked launcher carries.
int stand_in_dump(int argc, char** argv);

int main(int argc, char** argv) { return stand_in_dump(argc, argv); }
