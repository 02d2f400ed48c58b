#include "cmd/root.h"

int main(int argc, char** argv) { return zarn::cmd::Execute(argc, argv); }
