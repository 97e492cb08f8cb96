#pragma once

#include "IServiceManager.h"

// Puts a service manager in force for one scope, then the previous one again.
class ManagerScope
{
public:
    explicit ManagerScope(IServiceManager *manager) : m_previous(SetServiceManager(manager)) {}
    ~ManagerScope() { SetServiceManager(m_previous); }
    ManagerScope(const ManagerScope &) = delete;
    ManagerScope &operator=(const ManagerScope &) = delete;

private:
    IServiceManager *m_previous;
};
