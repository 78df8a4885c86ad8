// Placeholder entry of the desktop program: it only proves that the program
// links statically against zlib, libcurl and LightGBM and carries the model.
// libcurl brings winsock2.h, which must come before windows.h.
#include <curl/curl.h>
#include <windows.h>

#include <LightGBM/c_api.h>
#include <zlib.h>

extern "C" const unsigned char _binary_model_compressed_bin_start[];
extern "C" const unsigned char _binary_model_compressed_bin_end[];

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    volatile size_t model_size = static_cast<size_t>(_binary_model_compressed_bin_end - _binary_model_compressed_bin_start);
    volatile const char* versions[] = {zlibVersion(), curl_version(), LGBM_GetLastError()};
    (void)model_size;
    (void)versions;
    return 0;
}
