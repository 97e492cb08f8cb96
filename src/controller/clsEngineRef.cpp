/*
 * Creates the shared settings engine on first use and after Reset.
 */
#include "clsEngineRef.h"

#include "clsVelEngine.h"

clsEngineRef g_cEngine;

const std::shared_ptr<clsVelEngine> &clsEngineRef::Get()
{
    if (!m_cEngine)
        m_cEngine = std::make_shared<clsVelEngine>();
    return m_cEngine;
}
