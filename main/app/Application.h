#pragma once

// The entry point's two roads: no argument starts the tray application, any
// argument hands the arguments to the command line.
namespace Application {
int main(int argc, char** argv);
}
