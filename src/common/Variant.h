#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include <QByteArray>
#include <QString>
#include <QStringList>

class ISerializableObject;
using ObjectRef = std::shared_ptr<ISerializableObject>;

// Variant type codes as the XML format and the object description use them ("VT").
enum VbVarType : int {
    vbEmpty = 0,
    vbNull = 1,
    vbInteger = 2,
    vbLong = 3,
    vbSingle = 4,
    vbDouble = 5,
    vbCurrency = 6,
    vbDate = 7,
    vbString = 8,
    vbObject = 9,
    vbBoolean = 11,
    vbVariant = 12,
    vbByte = 17,
    vbArray = 8192,
};

// A tagged value: empty, null, Boolean, 16/32-bit integer, single/double, currency, date,
// string, byte array, string array or object reference. Conversions follow the classic rules:
// floats round half to even, a value out of range or a null raises VelError.
class Variant
{
public:
    enum class Kind {
        Empty,
        Null,
        Boolean,
        Integer,
        Long,
        Single,
        Double,
        Currency,
        Date,
        String,
        ByteArray,
        StringArray,
        Object
    };

    Variant() = default;
    Variant(bool b) : m_kind(Kind::Boolean), m_data(static_cast<qint64>(b ? -1 : 0)) {}
    Variant(qint16 n) : m_kind(Kind::Integer), m_data(static_cast<qint64>(n)) {}
    Variant(qint32 n) : m_kind(Kind::Long), m_data(static_cast<qint64>(n)) {}
    Variant(float f) : m_kind(Kind::Single), m_data(static_cast<double>(f)) {}
    Variant(double d) : m_kind(Kind::Double), m_data(d) {}
    Variant(const QString &s) : m_kind(Kind::String), m_data(s) {}
    Variant(const char *s) : m_kind(Kind::String), m_data(QString::fromUtf8(s)) {}
    Variant(const QByteArray &bytes) : m_kind(Kind::ByteArray), m_data(bytes) {}
    Variant(const QStringList &list) : m_kind(Kind::StringArray), m_data(list) {}
    Variant(const ObjectRef &obj) : m_kind(Kind::Object), m_data(obj) {}

    // The same as assigning Variant(value), without making a Variant first.
    void SetBoolean(bool b)
    {
        m_kind = Kind::Boolean;
        m_data.emplace<qint64>(b ? -1 : 0);
    }
    void SetLong(qint32 n)
    {
        m_kind = Kind::Long;
        m_data.emplace<qint64>(n);
    }
    void SetString(const QString &s)
    {
        m_kind = Kind::String;
        m_data.emplace<QString>(s);
    }

    static Variant Null();
    // Currency is a fixed-point number with four decimals, held as value * 10000.
    static Variant FromCurrency(qint64 scaledBy10000);
    // Dates are OLE automation dates: days since 1899-12-30, fraction = time of day.
    static Variant FromDate(double oaDate);

    Kind kind() const { return m_kind; }
    // The classic VarType code: vbLong, vbString, vbArray | vbByte, ...
    int VarType() const;
    QString TypeName() const;

    bool IsEmpty() const { return m_kind == Kind::Empty; }
    bool IsNull() const { return m_kind == Kind::Null; }
    bool IsObject() const { return m_kind == Kind::Object; }
    bool IsArray() const { return m_kind == Kind::ByteArray || m_kind == Kind::StringArray; }
    bool IsString() const { return m_kind == Kind::String; }
    bool IsNumeric() const; // Boolean, integers, floats, currency

    // Conversions; each throws VelError ("Type mismatch", "Overflow", "Invalid use of Null").
    bool toBool() const;
    qint16 toInteger() const;
    qint32 toLong() const;
    double toDouble() const;
    QString toString() const;
    QByteArray toByteArray() const;
    QStringList toStringList() const;
    ObjectRef toObject() const; // an empty reference for "no object"

    // Converts to the given VarType (vbBoolean, vbInteger, vbLong, vbSingle, vbDouble, vbString,
    // vbVariant = unchanged); throws VelError when it cannot.
    Variant ConvertTo(int varType) const;

    // Raw payloads for callers that already checked the kind.
    const QString &StringRef() const { return std::get<QString>(m_data); } // a String's text

    // Same kind and same payload (objects by identity).
    bool operator==(const Variant &other) const;
    bool operator!=(const Variant &other) const { return !(*this == other); }

    // Parses text as a decimal number: optional spaces, sign, digits with an optional "."
    // fraction and an optional exponent (E/e). Locale-independent. False when not a number.
    static bool ParseNumber(const QString &text, double *value);
    // Rounds to the nearest integer, halves to the even neighbour; throws VelError("Overflow")
    // outside the 32-bit range or for NaN.
    static qint32 RoundToLong(double value);

private:
    Kind m_kind = Kind::Empty;
    std::variant<std::monostate, qint64, double, QString, QByteArray, QStringList, ObjectRef>
        m_data;
};
