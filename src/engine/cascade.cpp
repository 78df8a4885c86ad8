#include "scan.h"

// Placeholder until the verdict server client lands: the local verdict stands.
void cascade_confirm(ScanResult&, uint64_t, const float*) {}
