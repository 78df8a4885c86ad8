/*
 * Starts the application, handing run_app the compressed model bytes that are linked into the
 * program together with the size they inflate to.
 */
#include <windows.h>

#include "app.h"

extern "C" const unsigned char _binary_model_compressed_bin_start[];
extern "C" const unsigned char _binary_model_compressed_bin_end[];

EmbeddedModel embedded_model() {
    EmbeddedModel m;
    m.data = _binary_model_compressed_bin_start;
    // The model's size is the distance between the linker's start and end symbols.
    m.size = static_cast<size_t>(_binary_model_compressed_bin_end - _binary_model_compressed_bin_start);
    m.inflated_size = VELDRIN_MODEL_INFLATED_SIZE;
    return m;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) { return run_app(instance, show, embedded_model()); }
