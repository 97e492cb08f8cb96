/*
 * Fills the provider list from the engine's collection, shows the current provider's values in the
 * controls and writes edited values back to the model. After the list is filled, an item's own
 * provider object serves as a key: its CLSID finds the provider in the model.
 * CollectProviderSettings reads the item that is still selected, so it has to run before the
 * selection moves to another one. m_nListUpdate counts the list changes made by code, and while it
 * is above zero the selection and item-changed handlers return at once. m_itmCurrent is the item
 * whose check mark follows chkEnabled.
 */
#include "frmVelConfig.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "VelError.h"
#include "clsCollection.h"
#include "clsEngineRef.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"
#include "modNumericText.h"

namespace {

// A list item that carries its provider object.
class clsProviderItem : public QListWidgetItem
{
public:
    explicit clsProviderItem(std::shared_ptr<clsVelProvider> provider)
        : m_cProvider(std::move(provider))
    {
    }
    std::shared_ptr<clsVelProvider> m_cProvider;
};

Qt::CheckState checkStateOf(bool b)
{
    return b ? Qt::Checked : Qt::Unchecked;
}

bool isChecked(const QCheckBox *box)
{
    // A partially checked box counts as on.
    return box->checkState() != Qt::Unchecked;
}

// The provider filed in the model under the CLSID of the item's provider, or none.
std::shared_ptr<clsVelProvider> modelProvider(const std::shared_ptr<clsVelProvider> &shown)
{
    // Contains is asked before the lookup, so a CLSID that is not in the collection gives nullptr,
    // which the callers test for.
    if (!shown || !g_cEngine->m_mapItem || !g_cEngine->m_mapItem->Contains(shown->m_strCLSID))
        return nullptr;
    return g_cEngine->m_mapItem->ItemAs<clsVelProvider>(shown->m_strCLSID);
}

} // namespace

std::shared_ptr<clsVelProvider> frmVelConfig::ProviderOfItem(QListWidgetItem *item) const
{
    // The cast gives null for a null item as well as for one of another class, so both end in "no
    // provider".
    const auto *providerItem = dynamic_cast<const clsProviderItem *>(item);
    return providerItem ? providerItem->m_cProvider : nullptr;
}

void frmVelConfig::SetItemChecked(QListWidgetItem *item, bool bChecked)
{
    // A counter and not a flag, because calls nest: ShowProviderList raises it to 1,
    // SetItemChecked takes it to 2 and back to 1, and the handlers stay quiet until the outer call
    // is done.
    ++m_nListUpdate;
    item->setCheckState(checkStateOf(bChecked));
    --m_nListUpdate;
}

void frmVelConfig::SetItemSelected(QListWidgetItem *item)
{
    ++m_nListUpdate;
    lstProv->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
    --m_nListUpdate;
}

bool frmVelConfig::ShowProviderList()
{
    bool bResult = true;
    ++m_nListUpdate;
    try {
        // clear() deletes the items the list owns, so the pointer to one of them is dropped first.
        m_itmCurrent = nullptr;
        lstProv->clear();
        clsVelEngine &cEngine = *g_cEngine;
        // The collection is read by position, which runs from 1 up to and including m_lProvCount.
        for (qint32 i = 1; i <= cEngine.m_lProvCount; ++i) {
            auto provider = cEngine.m_mapItem->ItemAs<clsVelProvider>(i);
            if (!provider)
                throw VelError(QStringLiteral("Object variable not set"));
            auto *item = new clsProviderItem(provider);
            item->setText(provider->m_strProvider);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(checkStateOf(provider->m_bEnabled));
            lstProv->addItem(item);
        }
        if (lstProv->count() > 0) {
            QListWidgetItem *first = lstProv->item(0);
            // Set before the settings are shown, because ShowProviderSettings calls
            // chkEnabled_Click, which writes the check mark of m_itmCurrent.
            m_itmCurrent = first;
            SetItemSelected(first);
            ShowProviderSettings(
                cEngine.m_mapItem->ItemAs<clsVelProvider>(ProviderOfItem(first)->m_strCLSID));
        }
    } catch (...) {
        // The items added before the failure stay in the list, and the counter is still lowered
        // below.
        bResult = false;
    }
    --m_nListUpdate;
    return bResult;
}

// Expects m_itmCurrent to be the provider's item already. A null provider throws; ShowProviderList
// turns that into false, while lstProv_ItemClick tests for it beforehand.
bool frmVelConfig::ShowProviderSettings(const std::shared_ptr<clsVelProvider> &provider)
{
    if (!provider)
        throw VelError(QStringLiteral("Object variable not set"));
    lblProgID->setText(provider->m_strProgID);
    lblCLSID->setText(provider->m_strCLSID);
    chkEnabled->setCheckState(checkStateOf(provider->m_bEnabled));
    // The rule holds also when the box already had the provider's value.
    chkEnabled_Click();
    chkWritable->setCheckState(checkStateOf(provider->m_bWritable));
    chkBindCmd->setCheckState(checkStateOf(provider->m_bBindCmds));
    chkBindExe->setCheckState(checkStateOf(provider->m_bBindExec));
    chkRunAsLocal->setCheckState(checkStateOf(provider->m_bRunAsLocal));
    txtProvLocaleID->setText(QString::number(provider->m_lLocaleID));
    txtParam->setText(provider->m_strParameter);
    txtPMXFile->setText(provider->m_strPMXFile);
    return true;
}

void frmVelConfig::chkEnabled_Click()
{
    const bool bEnabled = isChecked(chkEnabled);
    // Goes through SetItemChecked so that the new mark does not come back through
    // lstProv_ItemChanged and call this method again.
    if (m_itmCurrent)
        SetItemChecked(m_itmCurrent, bEnabled);
    for (QLineEdit *box : {txtProvLocaleID, txtParam, txtPMXFile})
        SetBoxEnabled(box, bEnabled);
    for (QWidget *control : std::initializer_list<QWidget *>{cmdRefer[2], chkWritable, chkBindCmd,
                                                             chkBindExe, chkRunAsLocal})
        control->setEnabled(bEnabled);
}

void frmVelConfig::txtProvLocaleID_Validate()
{
    NormalizeLocaleBox(txtProvLocaleID);
}

void frmVelConfig::lstProv_ItemClick(QListWidgetItem *item)
{
    if (!item)
        return;
    // When the model has no such provider, the current item and the controls stay as they are.
    const auto provider = modelProvider(ProviderOfItem(item));
    if (!provider)
        return;
    m_itmCurrent = item;
    ShowProviderSettings(provider);
}

void frmVelConfig::lstProv_ItemCheck(QListWidgetItem *item)
{
    if (!item)
        return;
    // Read first, because lstProv_ItemClick shows the stored m_bEnabled and overwrites the item's
    // mark with it. If the user ticks an item stored as off, bChecked is true, the call below
    // turns mark and box off, and the two lines after it turn both on again. The model itself
    // changes only in CollectProviderSettings.
    const bool bChecked = item->checkState() != Qt::Unchecked;
    lstProv_ItemClick(item);
    chkEnabled->setCheckState(checkStateOf(bChecked));
    chkEnabled_Click();
    SetItemSelected(item);
}

void frmVelConfig::lstProv_MouseDown()
{
    CollectProviderSettings();
}

void frmVelConfig::lstProv_MouseUp(const QPoint &pos)
{
    // Only a release beside the items clears the selection; m_itmCurrent and the controls keep
    // what they show.
    if (lstProv->itemAt(pos) || lstProv->count() == 0)
        return;
    ++m_nListUpdate;
    lstProv->clearSelection();
    --m_nListUpdate;
}

void frmVelConfig::lstProv_SelectionChanged()
{
    if (m_nListUpdate > 0)
        return;
    const QList<QListWidgetItem *> selected = lstProv->selectedItems();
    if (!selected.isEmpty())
        lstProv_ItemClick(selected.first());
}

void frmVelConfig::lstProv_ItemChanged(QListWidgetItem *item)
{
    if (m_nListUpdate > 0)
        return;
    lstProv_ItemCheck(item);
}

void frmVelConfig::SelectFirstProvider()
{
    if (lstProv->count() == 0)
        return;
    lstProv_ItemClick(lstProv->item(0));
    SetItemSelected(lstProv->item(0));
}

// Sets the marks back to the model's values, for instance after these changed in bulk. An item
// without a provider in the model keeps its mark, and chkEnabled is not touched.
void frmVelConfig::ShowProviderCheckMarks()
{
    for (int row = 0; row < lstProv->count(); ++row) {
        QListWidgetItem *item = lstProv->item(row);
        if (const auto provider = modelProvider(ProviderOfItem(item)))
            SetItemChecked(item, provider->m_bEnabled);
    }
}

void frmVelConfig::CollectProviderSettings()
{
    const QList<QListWidgetItem *> selected = lstProv->selectedItems();
    if (selected.isEmpty() || selected.first()->text().isEmpty())
        return;
    const auto provider = modelProvider(ProviderOfItem(selected.first()));
    if (!provider)
        return;
    clsVelProvider &p = *provider;
    const bool bEnabled = isChecked(chkEnabled);
    const bool bWritable = isChecked(chkWritable);
    const bool bBindCmds = isChecked(chkBindCmd);
    const bool bBindExec = isChecked(chkBindExe);
    const bool bRunAsLocal = isChecked(chkRunAsLocal);
    // Reads the text as it stands, normalised or not: "1041.4" gives 1041 and "abc" gives 0.
    const qint32 lLocaleID = NumericTextLong(txtProvLocaleID->text());
    const QString strParameter = txtParam->text();
    const QString strPMXFile = txtPMXFile->text();
    // The locale is compared as a number, so "1041" and " 1041 " are the same. Without a real
    // difference g_bChanged keeps its value; this method never resets it.
    if (bEnabled == p.m_bEnabled && bWritable == p.m_bWritable && bBindCmds == p.m_bBindCmds &&
        bBindExec == p.m_bBindExec && bRunAsLocal == p.m_bRunAsLocal &&
        lLocaleID == p.m_lLocaleID && strParameter == p.m_strParameter &&
        strPMXFile == p.m_strPMXFile)
        return;
    g_bChanged = true;
    p.m_bEnabled = bEnabled;
    p.m_bWritable = bWritable;
    p.m_bBindCmds = bBindCmds;
    p.m_bBindExec = bBindExec;
    p.m_bRunAsLocal = bRunAsLocal;
    p.m_lLocaleID = lLocaleID;
    p.m_strParameter = strParameter;
    p.m_strPMXFile = strPMXFile;
}
