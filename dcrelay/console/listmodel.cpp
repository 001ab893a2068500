/*
 * A flat table of strings for Qt's views. Each change to rows or columns sits between the model's
 * begin and end calls, which is how attached views learn of it, and display text is read through
 * cell(), which answers an empty string for a place outside the rows.
 */
#include "console/listmodel.h"

namespace dcrelay {

void ListModel::setColumns(const QList<Column> &columns)
{
    beginResetModel();
    rows_.clear();
    columns_ = columns;
    endResetModel();
}

void ListModel::setContent(const QList<Column> &columns, QList<QStringList> rows)
{
    beginResetModel();
    columns_ = columns;
    rows_ = std::move(rows);
    endResetModel();
}

void ListModel::clearRows()
{
    // An empty list is not reset, which would cost views their selection for nothing.
    if (rows_.isEmpty())
        return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void ListModel::addRow(const QStringList &cells)
{
    // Announced before the append: with 3 rows, the new one is row 3.
    beginInsertRows({}, int(rows_.size()), int(rows_.size()));
    rows_.append(cells);
    endInsertRows();
}

void ListModel::removeListRow(int row)
{
    if (row < 0 || row >= rows_.size())
        return;
    beginRemoveRows({}, row, row);
    rows_.removeAt(row);
    endRemoveRows();
}

QString ListModel::cell(int row, int column) const
{
    // Checked against the row's own length, as a row may have fewer cells than there are columns.
    if (row < 0 || row >= rows_.size() || column < 0 || column >= rows_[row].size())
        return {};
    return rows_[row][column];
}

// Cells have no children, so a valid parent has no rows.
int ListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int ListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

QVariant ListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    return cell(index.row(), index.column());
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= columns_.size())
        return {};
    return columns_[section].title;
}

} // namespace dcrelay
