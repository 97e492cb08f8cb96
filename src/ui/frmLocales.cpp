#include "frmLocales.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "modLocales.h"

frmLocales::frmLocales(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmLocales"));
    setWindowTitle(tr("Locale ID"));
    setModal(true);

    grdLocales = new QTableWidget(0, 3, this);
    grdLocales->setObjectName(QStringLiteral("grdLocales"));
    grdLocales->setHorizontalHeaderLabels(tr("Language|Locale ID|Hex").split('|'));
    grdLocales->verticalHeader()->hide();
    grdLocales->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdLocales->setSelectionMode(QAbstractItemView::SingleSelection);
    grdLocales->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdLocales->setWordWrap(false);
    grdLocales->setAlternatingRowColors(true);

    cmdOK = new QPushButton(tr("&OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(tr("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    connect(cmdOK, &QPushButton::clicked, this, &frmLocales::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &frmLocales::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(grdLocales, 1);
    layout->addLayout(buttons);
    setTabOrder(grdLocales, cmdOK);
    setTabOrder(cmdOK, cmdCancel);
    resize(460, 360);

    m_colLocales = modLocales::EnumInstalledLocales();
}

void frmLocales::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A Cancel from an earlier showing is cleared here. The rows must be filled in before one of
    // them can be selected.
    m_bCancel = false;
    FillLocaleGrid();
    SelectCurrentLocale();
    SizeColumns();
}

void frmLocales::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    SizeColumns();
}

void frmLocales::SizeColumns()
{
    // Half, a fifth and a fifth: a viewport 400 pixels wide gives 200, 80 and 80 and leaves 40
    // free.
    const int width = grdLocales->viewport()->width();
    grdLocales->setColumnWidth(0, width / 2);
    grdLocales->setColumnWidth(1, width / 5);
    grdLocales->setColumnWidth(2, width / 5);
}

void frmLocales::ClearLocaleRows()
{
    grdLocales->setRowCount(0);
}

void frmLocales::AddRow(const QStringList &cells)
{
    const int row = grdLocales->rowCount();
    grdLocales->insertRow(row);
    // value() gives an empty string past the end of the list, so a short entry produces blank
    // cells.
    for (int column = 0; column < 3; ++column)
        grdLocales->setItem(row, column, new QTableWidgetItem(cells.value(column)));
}

void frmLocales::FillLocaleGrid()
{
    ClearLocaleRows();
    AddRow({tr("System"), QStringLiteral("1024"), QStringLiteral("0400")});
    for (const QStringList &entry : std::as_const(m_colLocales))
        AddRow(entry);
}

void frmLocales::SelectCurrentLocale()
{
    grdLocales->clearSelection();
    const QString iD = QString::number(m_lLocaleID);
    for (int row = 0; row < grdLocales->rowCount(); ++row) {
        if (grdLocales->item(row, 1)->text() == iD) {
            grdLocales->selectRow(row);
            grdLocales->setCurrentCell(row, 0);
            grdLocales->scrollToItem(grdLocales->item(row, 0), QAbstractItemView::PositionAtCenter);
            return;
        }
    }
    // No match: nothing is selected, and OK takes the first row, which the grid reports as
    // current.
    grdLocales->selectionModel()->setCurrentIndex(grdLocales->model()->index(0, 0),
                                                  QItemSelectionModel::NoUpdate);
}

void frmLocales::accept()
{
    // The row is -1 when nothing is current, and the ID then keeps the value it was given.
    const int row = grdLocales->currentRow();
    if (row >= 0 && grdLocales->item(row, 1))
        m_lLocaleID = grdLocales->item(row, 1)->text().toInt();
    m_bCancel = false;
    QDialog::accept();
}

void frmLocales::reject()
{
    // Escape and the window's close button also end up here, so they count as Cancel.
    m_bCancel = true;
    QDialog::reject();
}
