#pragma once

#include "exif/Exif.h"

// Runs AStep; true when the engine refused the input with one of its own exceptions, which is no finding.
// Anything else that escapes (a foreign exception) reaches libFuzzer as a crash.
template <typename F> bool RefusedByEngine(F AStep) {
    try {
        AStep();
        return false;
    } catch (const EOrvikExifException&) {
    } catch (const EReadError&) {
    } catch (const EStreamError&) {
    } catch (const EListError&) {
    } catch (const EInvalidOperation&) {
    }
    return true;
}
