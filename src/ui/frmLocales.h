#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

class QPushButton;
class QTableWidget;

// The locale picker: a modal dialog listing the system row and the installed locales. The
// caller sets LocaleID, shows it, and reads LocaleID back when Cancel is false.
class frmLocales : public QDialog
{
    Q_OBJECT

public:
    explicit frmLocales(QWidget *parent = nullptr);

    qint32 LocaleID() const { return m_lLocaleID; }
    void SetLocaleID(qint32 lData) { m_lLocaleID = lData; }
    // True when the user left the dialog without choosing.
    bool Cancel() const { return m_bCancel; }

    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FillLocaleGrid();
    void SelectCurrentLocale();
    void ClearLocaleRows();
    void AddRow(const QStringList &cells);
    void SizeColumns();

    QTableWidget *grdLocales = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;
    QList<QStringList> m_colLocales; // gathered once, when the dialog is created
    qint32 m_lLocaleID = 0;
    bool m_bCancel = false;
};
