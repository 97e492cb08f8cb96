// The text-joining budget: what the export charges for a value is never less than what reading
// that value back charges, whatever the value's pieces and whatever the target makes of them.
#include <QRandomGenerator>
#include <QTest>

#include "SerializerTestSupport.h"
#include "clsDocumentReader.h"
#include "clsNodesSerializer.h"
#include "clsTextJoinBudget.h"

namespace {

// Text made of the pieces a reader splits at (line ends, escaped characters) and of words and
// numbers that may or may not read back as numbers.
QString randomText(QRandomGenerator &random)
{
    static const QStringList kParts = {
        QStringLiteral("a"),    QStringLiteral("bc d"), QStringLiteral(" "),
        QStringLiteral("\r\n"), QStringLiteral("\n"),   QStringLiteral("\r"),
        QStringLiteral("&"),    QStringLiteral("<"),    QStringLiteral(">"),
        QStringLiteral("12"),   QStringLiteral("-3.5"), QStringLiteral("E7"),
    };
    QString text;
    const int count = random.bounded(0, 24);
    for (int i = 0; i < count; ++i)
        text += kParts.at(random.bounded(kParts.size()));
    return text;
}

} // namespace

class tst_clsTextJoinBudget : public QObject
{
    Q_OBJECT

private slots:
    void joinWeights()
    {
        clsTextJoinBudget budget;
        QVERIFY(budget.Join(10, 5, true));
        QCOMPARE(budget.Charged(), 15);
        QVERIFY(budget.Join(10, 5, false));
        QCOMPARE(budget.Charged(), 15 + 15 * clsTextJoinBudget::kSlowJoinWeight);
        QVERIFY(!budget.Join(clsTextJoinBudget::kMaxJoinedText, 0, true));
        QVERIFY(budget.Spent());
    }

    // One piece needs no joining, however long it is.
    void onePieceIsFree()
    {
        clsTextJoinBudget budget;
        QVERIFY(budget.JoinAsRead(QString(100000, u'x'), true));
        QVERIFY(budget.JoinAsRead(QString(100000, u'x'), false));
        QCOMPARE(budget.Charged(), 0);
    }

    void exportChargesAtLeastWhatReadingCharges_data()
    {
        QTest::addColumn<int>("declaredType");
        QTest::newRow("string property: joined to its own text") << int(vbString);
        QTest::newRow("variant property: pieces may come back as numbers") << int(vbVariant);
        QTest::newRow("number property: most assignments fail") << int(vbLong);
        QTest::newRow("no such property on the reading side") << int(vbEmpty);
    }
    void exportChargesAtLeastWhatReadingCharges()
    {
        QFETCH(int, declaredType);
        QRandomGenerator random(declaredType + 1);
        clsNodesSerializer s;
        ISerializerEvents events;
        const QString strItem = QStringLiteral("Item"), strAdd = QStringLiteral("Add"),
                      strAddNew = QStringLiteral("AddNew");
        for (int i = 0; i < 20000; ++i) {
            const QString text = randomText(random);
            // Written as the export writes it: a string property's text, VT="8" when it is one.
            const int writtenType = declaredType == vbString ? vbString : vbVariant;
            auto source = std::make_shared<clsTestObject>();
            source->Value(QStringLiteral("m_v"), writtenType, Variant(text));
            QString xml, error;
            QVERIFY2(s.Serialize(source, xml, &error), qPrintable(error));
            clsTextJoinBudget charged;
            charged.JoinAsRead(text, writtenType == vbString);

            auto target = std::make_shared<clsTestObject>();
            if (declaredType != vbEmpty)
                target->Value(QStringLiteral("m_v"), declaredType, Variant());
            ObjectRef ref = target;
            clsDocumentReader reader(strItem, strAdd, strAddNew, events);
            QVERIFY2(reader.Read(ref, xml.toUtf8(), {}, &error), qPrintable(error));
            QVERIFY2(reader.JoinBudget().Charged() <= charged.Charged(),
                     qPrintable(QStringLiteral("%1 > %2 for \"%3\"")
                                    .arg(reader.JoinBudget().Charged())
                                    .arg(charged.Charged())
                                    .arg(text.toHtmlEscaped())));
        }
    }
};

QTEST_GUILESS_MAIN(tst_clsTextJoinBudget)
#include "tst_clsTextJoinBudget.moc"
