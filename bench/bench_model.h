// Models for the benchmark: a deterministic one trained on the spot, or one
// read from a text model or from the compressed model the program embeds.
#pragma once

#include <string>

// A binary model over NUM_FEATURES columns with `trees` trees of up to
// `leaves` leaves, trained on seeded random rows: the same text every time.
// Empty on failure, with the reason in error.
std::string train_random_model(int trees, int leaves, std::string& error);

// The whole file as text, zlib-inflated first when it is a zlib stream: then
// model_inflated_size.txt beside it gives the size, as for the embedded model.
std::string read_model_file(const std::string& path, std::string& error);
