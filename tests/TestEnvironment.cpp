// Every test executable gets this file. ctest does not reliably pass several environment variables through test
// discovery, so the build's own paths are the defaults here; a variable already set in the environment wins.

#include <cstdlib>

namespace {

struct TTestEnvironmentDefaults {
    TTestEnvironmentDefaults() {
        setenv("TESSALY_SOURCE_DIR", TESSALY_SOURCE_DIR_DEFAULT, 0);
        setenv("TESSALY_BIN_DIR", TESSALY_BIN_DIR_DEFAULT, 0);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (TESSALY_CORPUS_DIR_DEFAULT[0] != '\0') setenv("TESSALY_CORPUS_DIR", TESSALY_CORPUS_DIR_DEFAULT, 0);
    }
};

const TTestEnvironmentDefaults Defaults;

} // namespace
