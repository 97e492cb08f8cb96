#pragma once

#include <memory>

class clsVelEngine;

// A reference to the one settings model of the run that creates a new, empty engine when it
// is used while empty, so "g_cEngine->m_lPriority" always has an object to read.
class clsEngineRef
{
public:
    clsVelEngine *operator->() { return Get().get(); }
    clsVelEngine &operator*() { return *Get(); }
    const std::shared_ptr<clsVelEngine> &Get();
    bool IsEmpty() const { return !m_cEngine; }
    // Releases the model (the window's unload).
    void Reset() { m_cEngine.reset(); }

private:
    std::shared_ptr<clsVelEngine> m_cEngine;
};

// The one settings model of the run; released when the main window unloads.
extern clsEngineRef g_cEngine;
