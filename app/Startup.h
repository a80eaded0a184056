#pragma once

#include <memory>

class TfrmMain;

// The program's start after the application object exists: the product context, an emptied temporary folder,
// and the main window (created, not yet shown).
std::unique_ptr<TfrmMain> StartUp();
