// The default web browser of the test home: it is given a link the way a
// desktop hands one to a browser, records it, and follows it like a user who
// consents to everything on the way (a sign-in page that redirects back to
// the program's loopback address, a verification page, a room page).
//
//   tolvan-e2e-browser <url>
//
// TOLVAN_E2E_BROWSER_LOG names the file the link is appended to;
// TOLVAN_E2E_BROWSER_CA an extra trusted certificate for the fake services.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tolvan-e2e-browser <url>\n");
        return 2;
    }
    const std::string url = argv[1];
    if (const char* log = std::getenv("TOLVAN_E2E_BROWSER_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s\n", url.c_str());
            std::fclose(f);
        }
    }
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return 0;

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return 1;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    if (const char* ca = std::getenv("TOLVAN_E2E_BROWSER_CA")) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) std::fprintf(stderr, "tolvan-e2e-browser: %s: %s\n", url.c_str(), curl_easy_strerror(rc));
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    return rc == CURLE_OK && status < 400 ? 0 : 1;
}
