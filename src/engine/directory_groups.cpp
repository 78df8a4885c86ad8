/*
 * Fills the data-directory, rich-header, Authenticode and warnings slices with zeros at their
 * group widths (34, 33, 8, 88), without reading the image or the bytes.
 */
#include <algorithm>

#include "feature_groups.h"

void extract_datadirectories(const PEParsed&, float* out) { std::fill(out, out + 34, 0.0f); }
void extract_richheader(const PEParsed&, float* out) { std::fill(out, out + 33, 0.0f); }
void extract_authenticode(const unsigned char*, unsigned long long, const PEParsed&, float* out) { std::fill(out, out + 8, 0.0f); }
void extract_warnings(const PEParsed&, float* out) { std::fill(out, out + 88, 0.0f); }
