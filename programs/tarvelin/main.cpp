#include "tarvelin/run_control.h"

int main(int argc, char** argv) {
  tarvelin::RunProgram(argc, argv);
}
