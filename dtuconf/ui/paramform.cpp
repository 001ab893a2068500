/*
 * Builds the two parameter pages from row tables and carries values between their widgets and
 * ParamFields. makeField stores each widget under its group and index and stamps both on it, so
 * that the key filter and showFields can find the field's rules again. Typing is checked twice:
 * each key in eventFilter, then the resulting text in onTextChanged. Values set by the program
 * skip both checks. The tables must create every widget that fields() reads.
 */
#include "paramform.h"

#include "fieldchecks.h"
#include "msgbox.h"
#include "paramtable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace dtuconf {

namespace {

using namespace ref;

// One line of a page: a checkbox and the fields beside it. `check` is the checkbox's index in
// check1_ and its key in the parameter table, not its position on screen.
struct Row {
    int check;
    std::vector<FieldRef> fields;
};

// Rows in screen order, left column then right column.
const std::vector<Row> general_rows = {
    {0, {}}, // the four serial-setting lists, built apart
    {45, {C(18)}},
    {1, {T1(0), T1(1), T1(2), T1(3)}},
    {2, {T2(0)}},
    {3, {T3(0)}},
    {4, {C(2)}},
    {5, {T1(4), T1(5), T1(6), T1(7)}},
    {6, {T2(1)}},
    {7, {T3(1)}},
    {8, {T8(0)}},
    {9, {T8(1)}},
    {10, {T8(2)}},
    {11, {C(3)}},
    {12, {T1(8), T1(9), T1(10), T1(11)}},
    {13, {T2(2)}},
    {14, {T8(3)}},
    {15, {T8(4)}},
    {16, {T4(0)}},
    {34, {C(11)}},
    {35, {C(12)}},
    {36, {T4(6)}},
    {17, {C(4)}},
    {18, {T8(5)}},
};

// Together the two tables use each check from 0 to 46 once, and each text field once. A row left
// out would leave an unset pointer for fields() to follow.
const std::vector<Row> advanced_rows = {
    {46, {T3(5)}}, {19, {T3(2)}}, {20, {T3(3)}}, {21, {T3(4)}}, {22, {C(5)}},  {23, {T4(1)}},
    {24, {C(6)}},  {25, {T4(2)}}, {26, {C(7)}},  {27, {T4(3)}}, {28, {C(8)}},  {29, {T4(4)}},
    {30, {C(9)}},  {31, {T4(5)}}, {32, {T8(6)}}, {33, {C(10)}}, {37, {C(13)}}, {38, {T8(7)}},
    {39, {C(14)}}, {40, {C(15)}}, {41, {C(16)}}, {42, {T8(8)}}, {44, {T8(9)}}, {43, {C(17)}},
};

const char *const kGroup = "dtuconfGroup";
const char *const kIndex = "dtuconfIndex";

// Meant for widgets made by makeField: on another object the missing properties would read as 0
// and name a real field.
FieldRef ref_of(const QObject *o)
{
    return {Group(o->property(kGroup).toInt()), o->property(kIndex).toInt()};
}

// Selects the exact entry, or none when the text is empty or not in the list. An editable list
// then shows the unknown text as if typed, while a fixed list stays blank.
void set_list_text(QComboBox *c, const QString &text)
{
    const int i = text.isEmpty() ? -1 : c->findText(text);
    c->setCurrentIndex(i);
    if (c->isEditable() && c->currentText() != text)
        c->setEditText(text);
}

// Names, texts and the long hexadecimal fields take the column's width; the other fields are short.
bool field_stretches(FieldRef f)
{
    return f.group == Group::Text3 || (f.group == Group::Text4 && f.index >= 1 && f.index <= 5);
}

// A short field is as wide as its digits and one more, and wider when a value from the DTU is
// longer, so that nothing of it is hidden.
void fit_width(QLineEdit *e, FieldRef f, int shownChars)
{
    if (field_stretches(f))
        return;
    // With a limit of 5, an empty field is 6 zeros wide; a reply of 7 characters widens it to 8.
    // The fixed width also includes 14 pixels on top.
    const int chars = std::max(max_length(f), shownChars) + 1;
    e->setFixedWidth(e->fontMetrics().horizontalAdvance(QString(chars, QLatin1Char('0'))) + 14);
}

QPushButton *button(const char *name, const char *caption, QWidget *parent)
{
    auto *b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

} // namespace

ParamForm::ParamForm(QObject *parent) : QObject(parent)
{
    general_ = new QWidget;
    general_->setObjectName(QStringLiteral("TabGeneral"));
    advanced_ = new QWidget;
    advanced_->setObjectName(QStringLiteral("TabAdvanced"));

    auto build = [this](QWidget *page, const std::vector<Row> &rows) {
        auto *grid = new QGridLayout;
        // Rounded up, so the left column takes the odd row. The 23 general rows give 12: row 11
        // ends the left column and row 12 starts the right one at grid row 0.
        const int half = int(rows.size() + 1) / 2;
        for (int r = 0; r < int(rows.size()); ++r) {
            const Row &row = rows[r];
            // The lookup result is used unchecked, so each check number in the tables needs an
            // entry in the parameter table.
            auto *check = new QCheckBox(QString::fromUtf8(set_item_for_check(row.check)->label), page);
            check->setObjectName(QStringLiteral("Check1(%1)").arg(row.check));
            check1_[row.check] = check;
            auto *line = new QHBoxLayout;
            // The serial settings share one checkbox. The first list has no caption of its own,
            // since the checkbox label stands right before it.
            if (row.check == 0) {
                const char *captions[] = {nullptr, "数据位", "校验位", "停止位"};
                for (int i = 0; i < 4; ++i) {
                    if (captions[i])
                        line->addWidget(new QLabel(QString::fromUtf8(captions[i]), page));
                    line->addWidget(makeField({Group::Combo1, i}, page));
                }
            }
            bool stretches = false;
            for (FieldRef f : row.fields) {
                line->addWidget(makeField(f, page));
                stretches = stretches || field_stretches(f);
            }
            if (!stretches)
                line->addStretch(); // short fields keep the width of their contents, at the left
            // Each half takes two grid columns, the checkbox and then its fields: 0 and 1 on the
            // left, 2 and 3 on the right.
            const int col = r < half ? 0 : 2;
            grid->addWidget(check, r % half, col);
            grid->addLayout(line, r % half, col + 1);
        }
        return grid;
    };

    auto *g = build(general_, general_rows);
    label2_ = new QLabel(QStringLiteral("****"), general_);
    label2_->setObjectName(QStringLiteral("Label2"));
    label2_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label2_->setTextFormat(Qt::PlainText); // the DTU's text, never markup
    label2_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label2_->setMargin(2);
    // A temporary line edit supplies the height, so the label is at least as tall as the entry
    // fields.
    label2_->setMinimumHeight(QLineEdit().sizeHint().height());
    label2_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // Adding this caption creates a new grid row, so the label below reaches the same row with
    // rowCount() - 1.
    g->addWidget(new QLabel(QStringLiteral("模块版本"), general_), g->rowCount(), 2);
    g->addWidget(label2_, g->rowCount() - 1, 3);
    auto *gb = new QHBoxLayout;
    command1_[0] = button("Command1(0)", "设置参数", general_);
    command1_[1] = button("Command1(1)", "查询参数", general_);
    command1_[2] = button("Command1(2)", "出厂设置", general_);
    for (QPushButton *b : command1_)
        gb->addWidget(b);
    auto *gv = new QVBoxLayout(general_);
    gv->addLayout(g);
    gv->addLayout(gb);
    gv->addStretch(); // a taller window grows below the buttons, not between rows and buttons

    auto *a = build(advanced_, advanced_rows);
    auto *ab = new QHBoxLayout;
    command2_[0] = button("Command2(0)", "设置参数", advanced_);
    command2_[1] = button("Command2(1)", "查询参数", advanced_);
    for (QPushButton *b : command2_)
        ab->addWidget(b);
    auto *av = new QVBoxLayout(advanced_);
    av->addLayout(a);
    av->addLayout(ab);
    av->addStretch();

    // Replaces the label from the parameter table. The checkbox exists only once the advanced page
    // is built.
    check1_[37]->setText(QStringLiteral("Zentrova协议"));
    // Reads every widget first, so it has to come after both pages and label2_ are complete.
    clearFields();
}

// Creates the widget for one field and stores it in its group's array; the index must lie within
// that array.
QWidget *ParamForm::makeField(FieldRef f, QWidget *parent)
{
    QWidget *w;
    if (f.group == Group::Combo1 || f.group == Group::Combo) {
        auto *c = new QComboBox(parent);
        c->setEditable(list_accepts_typing(f));
        c->addItems(list_entries(f));
        (f.group == Group::Combo1 ? combo1_[f.index] : combo_[f.index]) = c;
        w = c;
    } else {
        auto *e = new QLineEdit(parent);
        e->setMaxLength(max_length(f));
        e->setAttribute(Qt::WA_InputMethodEnabled, false); // composed text would bypass the key filter
        // Indexed by the group's numeric value, so the order here must match the text groups in
        // the enum.
        QLineEdit **slot[] = {text1_, text2_, text3_, text4_, text8_};
        slot[int(f.group)][f.index] = e;
        // Only what the technician types is checked; a reply fills the fields as the DTU reports them.
        connect(e, &QLineEdit::textEdited, this, [this, f, e] { onTextChanged(f, e); });
        fit_width(e, f, 0);
        w = e;
    }
    w->setObjectName(field_object_name(f));
    w->setProperty(kGroup, int(f.group));
    w->setProperty(kIndex, f.index);
    w->installEventFilter(this);
    return w;
}

// Returning true swallows the key; returning false lets the widget handle it as usual.
bool ParamForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *k = static_cast<QKeyEvent *>(event);
    if (k->text().isEmpty() || (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false; // arrows, Delete, shortcuts: not typed characters
    const QChar typed = k->key() == Qt::Key_Backspace ? QChar(char16_t(8)) : k->text().at(0);
    // Tab, Enter, Escape and Delete carry control characters but are keys, not typing: the filters
    // would otherwise trap the focus in the field and kill Delete.
    if (typed.unicode() != 8 && (typed.unicode() < 0x20 || typed.unicode() == 0x7F))
        return false;
    const FieldRef f = ref_of(watched);
    // Three outcomes: a null character drops the key, the same character goes through, and a
    // different one is inserted in its place. In a list the cast below fails, so a replaced key is
    // simply dropped.
    const QChar put = filter_field_key(f, typed);
    if (put.isNull())
        return true;
    if (put != typed) {
        if (auto *e = qobject_cast<QLineEdit *>(watched))
            e->insert(QString(put));
        return true;
    }
    return false;
}

void ParamForm::onTextChanged(FieldRef f, QLineEdit *edit)
{
    const QString text = edit->text();
    // These fields get a separator instead of a range check. The cursor goes to the end without
    // selecting, so the colon is appended and overwrites nothing.
    if (f.group == Group::Text4) {
        if (needs_pair_separator(text)) {
            edit->end(false);
            edit->insert(QStringLiteral(":"));
        }
        return;
    }
    const QString message = range_message(f, text);
    if (!message.isEmpty()) {
        // The box comes first, while the rejected value is still visible. setText does not emit
        // textEdited, so the 0 does not start this check again.
        showMessage(message, QStringLiteral("提示"));
        edit->setText(QStringLiteral("0"));
    }
}

ParamFields ParamForm::fields() const
{
    ParamFields f;
    for (int i = 0; i < 12; ++i)
        f.text1[i] = text1_[i]->text();
    for (int i = 0; i < 3; ++i)
        f.text2[i] = text2_[i]->text();
    for (int i = 0; i < 6; ++i)
        f.text3[i] = text3_[i]->text();
    for (int i = 0; i < 7; ++i)
        f.text4[i] = text4_[i]->text();
    for (int i = 0; i < 10; ++i)
        f.text8[i] = text8_[i]->text();
    for (int i = 0; i < 4; ++i)
        f.combo1[i] = combo1_[i]->currentText();
    // The row tables create lists 2 to 18 only; entries 0 and 1 have no widget and must not be
    // read.
    for (int i = 2; i < 19; ++i)
        f.combo[i] = combo_[i]->currentText();
    f.label2 = label2_->text();
    for (int i = 0; i < kSelectorCount; ++i)
        f.check1[i] = check1_[i]->isChecked();
    return f;
}

void ParamForm::showFields(const ParamFields &f)
{
    // The limit is raised before setText, which would cut the value otherwise. With a limit of 15,
    // a value of 20 characters sets it to 20, and the next short value brings it back to 15.
    auto put = [](QLineEdit *e, const QString &s) {
        // The length limit is for typing: a longer value from the DTU is shown whole.
        const FieldRef f = ref_of(e);
        e->setMaxLength(std::max<int>(max_length(f), int(s.size())));
        fit_width(e, f, int(s.size()));
        // Setting equal text again would still move the cursor and clear the undo history.
        if (e->text() != s)
            e->setText(s);
    };
    for (int i = 0; i < 12; ++i)
        put(text1_[i], f.text1[i]);
    for (int i = 0; i < 3; ++i)
        put(text2_[i], f.text2[i]);
    for (int i = 0; i < 6; ++i)
        put(text3_[i], f.text3[i]);
    for (int i = 0; i < 7; ++i)
        put(text4_[i], f.text4[i]);
    for (int i = 0; i < 10; ++i)
        put(text8_[i], f.text8[i]);
    for (int i = 0; i < 4; ++i)
        set_list_text(combo1_[i], f.combo1[i]);
    for (int i = 2; i < 19; ++i)
        set_list_text(combo_[i], f.combo[i]);
    // The checkboxes are not written here, though fields() reads them: the user's selection
    // survives a query or a clear.
    label2_->setText(f.label2);
    label2_->setToolTip(f.label2); // whole, should it be wider than the box
}

// Goes through a full copy of the form, so clear_fields alone decides which values are emptied and
// the rest are written back unchanged.
void ParamForm::clearFields()
{
    ParamFields f = fields();
    clear_fields(f);
    showFields(f);
}

} // namespace dtuconf
