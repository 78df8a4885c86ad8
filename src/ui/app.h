// Start-up and shutdown of the desktop program.
#pragma once

#include <windows.h>

#include <cstddef>

struct EmbeddedModel {
    const unsigned char* data;
    size_t size;
    size_t inflated_size;
};

// The model linked into the executable.
EmbeddedModel embedded_model();

// Inflates and loads the model into g_scanner. On failure shows the box the
// user sees, and returns false.
bool load_model(const EmbeddedModel& model);

// The whole life of the GUI process after the statics: start-up, message
// loop, shutdown. Returns the exit code.
int run_app(HINSTANCE instance, int show, const EmbeddedModel& model);
