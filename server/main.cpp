// The agent executable.
#include "server/dbsv_main.h"

int main(int argc, char** argv) {
  vnh::dbsv_main(argc, argv);
}
