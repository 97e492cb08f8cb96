/*
 * Keeps a checkable list of the model's providers and an edit frame for one of them in step with
 * the engine model in g_cEngine. ShowSettings fills the list and shows the first provider; later
 * edits stay in the widgets until CollectSettings writes them to the selected item's provider. The
 * event filter sees presses on the list before the list does, so edits are collected while the old
 * selection still stands. m_itmCurrent ties the frame to a list item and must be set before
 * ShowProviderSettings runs. Code changing the list raises m_nListUpdate, which silences its
 * signal handlers.
 */
#include "clsProviderPage.h"

#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "VelError.h"
#include "clsCollection.h"
#include "clsEngineRef.h"
#include "clsVelConfigController.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"
#include "modFileDialog.h"
#include "modNumericText.h"
#include "modPageControls.h"

namespace {

// A list item that carries its provider object.
class clsProviderItem : public QListWidgetItem
{
public:
    // The item is built without a parent list, so setting its text, flags and check state before
    // addItem raises no itemChanged.
    explicit clsProviderItem(std::shared_ptr<clsVelProvider> provider)
        : m_cProvider(std::move(provider))
    {
    }
    // Shared ownership keeps the provider alive as long as its row exists, even if the model has
    // dropped it; modelProvider tells whether the model still holds one under that CLSID.
    std::shared_ptr<clsVelProvider> m_cProvider;
};

Qt::CheckState checkStateOf(bool b)
{
    return b ? Qt::Checked : Qt::Unchecked;
}

// A partially checked box would count as checked, since anything but Unchecked gives true.
bool isChecked(const QCheckBox *box)
{
    return box->checkState() != Qt::Unchecked;
}

// The provider filed in the model under the CLSID of the item's provider, or none.
std::shared_ptr<clsVelProvider> modelProvider(const std::shared_ptr<clsVelProvider> &shown)
{
    // The tests run left to right, so a missing provider or map ends the lookup before Contains is
    // called. The result comes from the map and not from the item, so edits go to the object the
    // model holds now.
    if (!shown || !g_cEngine->m_mapItem || !g_cEngine->m_mapItem->Contains(shown->m_strCLSID))
        return nullptr;
    return g_cEngine->m_mapItem->ItemAs<clsVelProvider>(shown->m_strCLSID);
}

} // namespace

clsProviderPage::clsProviderPage(clsCommonDialog &dlg, QWidget *parent)
    : QWidget(parent), m_cmndlg(dlg)
{
    setObjectName(QStringLiteral("picFrame_1"));
    // The event filters are installed at the end of this call, when the controls that eventFilter
    // compares against exist.
    BuildControls();
}

clsProviderPage::~clsProviderPage() = default;

void clsProviderPage::BuildControls()
{
    QWidget *page = this;
    lstProv = new QListWidget(page);
    lstProv->setObjectName(QStringLiteral("lstProv"));
    lstProv->setSelectionMode(QAbstractItemView::SingleSelection);
    lstProv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstProv->setUniformItemSizes(true);

    fraEdit = new QGroupBox(page);
    fraEdit->setObjectName(QStringLiteral("fraEdit"));
    chkEnabled = modPageControls::CheckBox(QStringLiteral("chkEnabled"), tr("Enabled"), page);
    lblProgID = new QLabel(fraEdit);
    lblProgID->setObjectName(QStringLiteral("lblProgID"));
    lblCLSID = new QLabel(fraEdit);
    lblCLSID->setObjectName(QStringLiteral("lblCLSID"));
    for (QLabel *label : {lblProgID, lblCLSID}) {
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    txtProvLocaleID = modPageControls::TextBox(QStringLiteral("txtProvLocaleID"), fraEdit);
    txtProvLocaleID->setFixedWidth(modPageControls::TwipsX(this, 1500));
    txtParam = modPageControls::TextBox(QStringLiteral("txtParam"), fraEdit);
    txtPMXFile = modPageControls::TextBox(QStringLiteral("txtPMXFile"), fraEdit);
    cmdRefer_2 = new QPushButton(QStringLiteral("..."), fraEdit);
    cmdRefer_2->setObjectName(QStringLiteral("cmdRefer_2"));
    cmdRefer_2->setAccessibleName(tr("Browse"));
    cmdRefer_2->setToolTip(tr("Choose the PMX file"));
    cmdRefer_2->setFixedWidth(modPageControls::TwipsX(this, 375));
    // The click handler opens a dialog and may throw, so it runs through RunGuarded like the other
    // slots connected here.
    connect(cmdRefer_2, &QPushButton::clicked, this,
            [this] { modPageControls::RunGuarded([this] { cmdRefer_Click(); }); });
    chkWritable = modPageControls::CheckBox(QStringLiteral("chkWritable"),
                                            tr("Writable (NOT read-only)"), fraEdit);
    chkBindCmd = modPageControls::CheckBox(QStringLiteral("chkBindCmd"),
                                           tr("Bind to a 'Commands' collection"), fraEdit);
    chkBindExe = modPageControls::CheckBox(QStringLiteral("chkBindExe"),
                                           tr("Bind to a 'Execute' method"), fraEdit);
    chkRunAsLocal = modPageControls::CheckBox(
        QStringLiteral("chkRunAsLocal"), tr("[Optional] Run as a local server (Dllhost)"), fraEdit);

    auto *left = new QVBoxLayout;
    left->addWidget(modPageControls::CaptionFor(lstProv, tr("Provider List : "), page));
    left->addWidget(lstProv, 1);

    QWidget *edit = modPageControls::HeadedFrame(fraEdit, chkEnabled, page);
    auto *grid = new QGridLayout(fraEdit);
    // row moves on with the last widget of each line: the captioned fields take rows 0 to 4, the
    // gap row 5, the four check boxes rows 6 to 9, and row 10 takes the spare height.
    int row = 0;
    grid->addWidget(modPageControls::CaptionFor(lblProgID, tr("ProgID : "), fraEdit), row, 0);
    grid->addWidget(lblProgID, row++, 1, 1, 2);
    grid->addWidget(modPageControls::CaptionFor(lblCLSID, tr("CLSID : "), fraEdit), row, 0);
    grid->addWidget(lblCLSID, row++, 1, 1, 2);
    grid->addWidget(modPageControls::CaptionFor(txtProvLocaleID, tr("Locale ID : "), fraEdit), row,
                    0);
    grid->addWidget(txtProvLocaleID, row++, 1, 1, 2, Qt::AlignLeft);
    grid->addWidget(modPageControls::CaptionFor(txtParam, tr("Parameter : "), fraEdit), row, 0);
    grid->addWidget(txtParam, row++, 1, 1, 2);
    grid->addWidget(modPageControls::CaptionFor(txtPMXFile, tr("PMX File : "), fraEdit), row, 0);
    grid->addWidget(txtPMXFile, row, 1);
    grid->addWidget(cmdRefer_2, row++, 2);
    grid->setRowMinimumHeight(row++, modPageControls::TwipsY(this, 120));
    for (QCheckBox *box : {chkWritable, chkBindCmd, chkBindExe, chkRunAsLocal})
        grid->addWidget(box, row++, 0, 1, 3);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);

    auto *layout = new QHBoxLayout(page);
    layout->addLayout(left, 2);
    layout->addSpacing(modPageControls::TwipsX(this, 120));
    layout->addWidget(edit, 3);

    // stateChanged also fires when code changes the box, so ShowProviderSettings and
    // lstProv_ItemCheck can reach chkEnabled_Click through it. Running that method twice in a row
    // does no harm, because it only copies the box's state to other controls.
    connect(chkEnabled, &QCheckBox::stateChanged, this,
            [this] { modPageControls::RunGuarded([this] { chkEnabled_Click(); }); });
    connect(lstProv, &QListWidget::itemSelectionChanged, this,
            [this] { modPageControls::RunGuarded([this] { lstProv_SelectionChanged(); }); });
    connect(lstProv, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        modPageControls::RunGuarded([this, item] { lstProv_ItemChanged(item); });
    });
    // Mouse events of an item view arrive at its viewport, while key events arrive at the list
    // widget itself, so both need the filter.
    lstProv->viewport()->installEventFilter(this);
    lstProv->installEventFilter(this);
    txtProvLocaleID->installEventFilter(this);
}

QList<QWidget *> clsProviderPage::TabOrder() const
{
    return {lstProv,    chkEnabled,  txtProvLocaleID, txtParam,   txtPMXFile,
            cmdRefer_2, chkWritable, chkBindCmd,      chkBindExe, chkRunAsLocal};
}

// Only observes: the event goes on to the base class whatever was done here, so the list and the
// text box still handle it themselves.
bool clsProviderPage::eventFilter(QObject *watched, QEvent *event)
{
    modPageControls::RunGuarded([&] {
        const QEvent::Type type = event->type();
        if (watched == txtProvLocaleID && type == QEvent::FocusOut) {
            // Only a move to another control of the window validates, as for the engine's box.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
                txtProvLocaleID_Validate();
        } else if (watched == lstProv->viewport()) {
            // A press is handled before the list moves its selection, so CollectSettings still
            // finds the item being left. The second press of a double click arrives as its own
            // event type and is treated alike.
            if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
                lstProv_MouseDown();
            else if (type == QEvent::MouseButtonRelease)
                lstProv_MouseUp(static_cast<QMouseEvent *>(event)->position().toPoint());
        } else if (watched == lstProv && type == QEvent::KeyPress) {
            // A selection moved with the keyboard must not lose the frame's edits either.
            lstProv_MouseDown();
        }
    });
    return QWidget::eventFilter(watched, event);
}

void clsProviderPage::InitializeControls()
{
    // The provider list's one column: a list widget shows the check box and the text in it,
    // without a header and without label editing, whatever its width.
    lstProv->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

std::shared_ptr<clsVelProvider> clsProviderPage::ProviderOfItem(QListWidgetItem *item) const
{
    // Yields null for a null item as well as for one that is not a clsProviderItem, so callers can
    // pass either.
    const auto *providerItem = dynamic_cast<const clsProviderItem *>(item);
    return providerItem ? providerItem->m_cProvider : nullptr;
}

void clsProviderPage::SetItemChecked(QListWidgetItem *item, bool checked)
{
    // setCheckState emits itemChanged before it returns. The raised counter makes
    // lstProv_ItemChanged ignore that signal, which would otherwise be taken for a user's tick and
    // load the provider again.
    ++m_nListUpdate;
    item->setCheckState(checkStateOf(checked));
    --m_nListUpdate;
}

void clsProviderPage::SetItemSelected(QListWidgetItem *item)
{
    // Suppresses lstProv_SelectionChanged, so selecting a row here does not load the frame; the
    // caller shows the provider itself where that is needed.
    ++m_nListUpdate;
    lstProv->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
    --m_nListUpdate;
}

bool clsProviderPage::ShowSettings()
{
    bool result = true;
    // A counter and not a flag, because SetItemSelected and SetItemChecked are called inside this
    // block: it goes 1, 2, 1 and the handlers stay silent until the last decrement.
    ++m_nListUpdate;
    try {
        // clear() deletes the items, so the pointer to one of them has to go first.
        m_itmCurrent = nullptr;
        lstProv->clear();
        clsVelEngine &engine = *g_cEngine;
        // Numeric positions in the collection run from 1 to m_lProvCount; elsewhere on this page
        // the same map is asked by CLSID.
        for (qint32 i = 1; i <= engine.m_lProvCount; ++i) {
            auto provider = engine.m_mapItem->ItemAs<clsVelProvider>(i);
            // The throw ends in the catch below and turns into a false result. Rows added before
            // it stay in the list, with no current item.
            if (!provider)
                throw VelError(tr("Object variable not set"));
            auto *item = new clsProviderItem(provider);
            item->setText(provider->m_strProvider);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(checkStateOf(provider->m_bEnabled));
            lstProv->addItem(item);
        }
        if (lstProv->count() > 0) {
            QListWidgetItem *first = lstProv->item(0);
            // Set before the settings are shown, because chkEnabled_Click copies the Enabled box
            // to this item's check mark.
            m_itmCurrent = first;
            SetItemSelected(first);
            ShowProviderSettings(
                engine.m_mapItem->ItemAs<clsVelProvider>(ProviderOfItem(first)->m_strCLSID));
        }
    } catch (...) {
        // Swallowing the exception lets the decrement below run on failure too; without it the
        // list would ignore the user's clicks from then on.
        result = false;
    }
    --m_nListUpdate;
    return result;
}

// Loads the frame from the provider and throws on null. It does not choose the list item:
// m_itmCurrent must already be the provider's row, or the check mark of another row would change.
bool clsProviderPage::ShowProviderSettings(const std::shared_ptr<clsVelProvider> &provider)
{
    if (!provider)
        throw VelError(tr("Object variable not set"));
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

// Copies the Enabled box to the current row's check mark and enables or disables the other fields.
// The model is not touched; the new value reaches it through CollectSettings.
void clsProviderPage::chkEnabled_Click()
{
    const bool enabled = isChecked(chkEnabled);
    // There is no current item while the list is empty or after ReleaseModel.
    if (m_itmCurrent)
        SetItemChecked(m_itmCurrent, enabled);
    for (QLineEdit *box : {txtProvLocaleID, txtParam, txtPMXFile})
        modPageControls::SetBoxEnabled(box, enabled);
    for (QWidget *control : std::initializer_list<QWidget *>{cmdRefer_2, chkWritable, chkBindCmd,
                                                             chkBindExe, chkRunAsLocal})
        control->setEnabled(enabled);
}

void clsProviderPage::ValidateLocaleFields()
{
    txtProvLocaleID_Validate();
}

void clsProviderPage::txtProvLocaleID_Validate()
{
    modPageControls::NormalizeLocaleBox(txtProvLocaleID);
}

void clsProviderPage::cmdRefer_Click()
{
    const QString path = ShowFileDialog(m_cmndlg, tr("PMX Files (*.xml)|*.xml|All Files (*.*)|*.*"),
                                        tr("Open File"), QString(), 0, 0, StartFolder(m_cmndlg));
    // An empty path leaves the box as it was. A chosen one goes into the box alone and reaches the
    // model with the next CollectSettings.
    if (!path.isEmpty())
        txtPMXFile->setText(path);
}

void clsProviderPage::lstProv_ItemClick(QListWidgetItem *item)
{
    if (!item)
        return;
    // A row whose CLSID is no longer in the model is ignored, and the frame keeps showing the
    // earlier provider.
    const auto provider = modelProvider(ProviderOfItem(item));
    if (!provider)
        return;
    m_itmCurrent = item;
    ShowProviderSettings(provider);
}

void clsProviderPage::lstProv_ItemCheck(QListWidgetItem *item)
{
    if (!item)
        return;
    // The new mark has to be read first, because lstProv_ItemClick resets it to the model's value.
    // Example: the model says disabled and the user ticks the row; checked is true, loading clears
    // box and mark, and the lines below tick both again. The model still says disabled until the
    // settings are collected.
    const bool checked = item->checkState() != Qt::Unchecked;
    lstProv_ItemClick(item);
    chkEnabled->setCheckState(checkStateOf(checked));
    chkEnabled_Click();
    // Ticking a row also selects it, so that the next CollectSettings writes the frame to this
    // provider.
    SetItemSelected(item);
}

void clsProviderPage::lstProv_MouseDown()
{
    CollectSettings();
}

void clsProviderPage::lstProv_MouseUp(const QPoint &pos)
{
    // Acts on a release over empty space in a list that has rows. m_itmCurrent is left alone, so
    // the frame goes on showing its provider and DefaultsTarget can fall back on it.
    if (lstProv->itemAt(pos) || lstProv->count() == 0)
        return;
    ++m_nListUpdate;
    lstProv->clearSelection();
    --m_nListUpdate;
}

void clsProviderPage::lstProv_SelectionChanged()
{
    if (m_nListUpdate > 0)
        return;
    // The selection may have become empty, in which case the frame keeps its content.
    const QList<QListWidgetItem *> selected = lstProv->selectedItems();
    if (!selected.isEmpty())
        lstProv_ItemClick(selected.first());
}

void clsProviderPage::lstProv_ItemChanged(QListWidgetItem *item)
{
    if (m_nListUpdate > 0)
        return;
    lstProv_ItemCheck(item);
}

void clsProviderPage::SelectFirstProvider()
{
    if (lstProv->count() == 0)
        return;
    // The provider is loaded explicitly, since SetItemSelected keeps the selection handler from
    // doing so.
    lstProv_ItemClick(lstProv->item(0));
    SetItemSelected(lstProv->item(0));
}

void clsProviderPage::ShowProviderCheckMarks()
{
    for (int row = 0; row < lstProv->count(); ++row) {
        QListWidgetItem *item = lstProv->item(row);
        // Refreshes the marks from the model without reloading the frame. Rows the model no longer
        // knows keep the mark they have.
        if (const auto provider = modelProvider(ProviderOfItem(item)))
            SetItemChecked(item, provider->m_bEnabled);
    }
}

std::shared_ptr<clsVelProvider> clsProviderPage::DefaultsTarget() const
{
    if (lstProv->count() == 0)
        return nullptr;
    // With no item selected (a click on empty space), the provider the frame shows.
    QListWidgetItem *item = lstProv->selectedItems().value(0, m_itmCurrent);
    return item ? ProviderOfItem(item) : nullptr;
}

// Writes the frame's values to the provider of the selected row, not of m_itmCurrent. With no
// selection, an empty row text or a provider gone from the model, nothing is written.
void clsProviderPage::CollectSettings()
{
    const QList<QListWidgetItem *> selected = lstProv->selectedItems();
    if (selected.isEmpty() || selected.first()->text().isEmpty())
        return;
    const auto provider = modelProvider(ProviderOfItem(selected.first()));
    if (!provider)
        return;
    clsVelProvider &p = *provider;
    const bool enabled = isChecked(chkEnabled);
    const bool writable = isChecked(chkWritable);
    const bool bindCmds = isChecked(chkBindCmd);
    const bool bindExec = isChecked(chkBindExe);
    const bool runAsLocal = isChecked(chkRunAsLocal);
    // The box's text is converted here, so the comparison below is between numbers and a different
    // spelling of the same number is no change.
    const qint32 localeID = modNumericText::NumericTextLong(txtProvLocaleID->text());
    const QString parameter = txtParam->text();
    const QString pmxFile = txtPMXFile->text();
    // Comparing all eight values first keeps g_bChanged untouched when the user merely moves
    // through the list, as this method runs on every press there.
    if (enabled == p.m_bEnabled && writable == p.m_bWritable && bindCmds == p.m_bBindCmds &&
        bindExec == p.m_bBindExec && runAsLocal == p.m_bRunAsLocal && localeID == p.m_lLocaleID &&
        parameter == p.m_strParameter && pmxFile == p.m_strPMXFile)
        return;
    g_bChanged = true;
    p.m_bEnabled = enabled;
    p.m_bWritable = writable;
    p.m_bBindCmds = bindCmds;
    p.m_bBindExec = bindExec;
    p.m_bRunAsLocal = runAsLocal;
    p.m_lLocaleID = localeID;
    p.m_strParameter = parameter;
    p.m_strPMXFile = pmxFile;
}
