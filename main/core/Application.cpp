/*
 * Constructs the QApplication and returns 0; no event loop runs.
 */
#include "core/Application.h"

#include <QApplication>

int Application::main(int argc, char** argv) {
    QApplication app(argc, argv);
    return 0;
}
