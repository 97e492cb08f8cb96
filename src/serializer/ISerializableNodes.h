#pragma once

#include <QString>

#include "ISerializableObject.h"

// A tree view's node list ("INodes") and its nodes ("INode") as the serializer walks them: the
// serializer recognises them by these interfaces and follows first-child and next-sibling links
// instead of the member walk's navigation properties. Any operation may throw VelError.
inline constexpr qint32 tvwFirst = 0;
inline constexpr qint32 tvwLast = 1;
inline constexpr qint32 tvwNext = 2;
inline constexpr qint32 tvwPrevious = 3;
inline constexpr qint32 tvwChild = 4;

class ISerializableNodes : public ISerializableObject
{
public:
    QString TypeName() const override { return QStringLiteral("INodes"); }
    virtual qint32 Count() const = 0;
    // The node at a 1-based position of the whole list (1 = the first top-level node).
    virtual ObjectRef Item(qint32 index) const = 0;
    // Appends a new top-level node.
    virtual ObjectRef Add() = 0;
    // A new node placed by relationship (tvwChild: the last child of relative).
    virtual ObjectRef Add(const ObjectRef &relative, qint32 relationship) = 0;
};

class ISerializableNode : public ISerializableObject
{
public:
    QString TypeName() const override { return QStringLiteral("INode"); }
    virtual QString Text() const = 0;
    virtual Variant Tag() const = 0;
    // The first child and the next sibling; empty references when there is none.
    virtual ObjectRef Child() const = 0;
    virtual ObjectRef Next() const = 0;
};
