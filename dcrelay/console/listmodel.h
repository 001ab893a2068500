// The rows and columns that ListView1 shows (report view), kept in Qt Core so that the console's
// logic and its tests need no widget.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

namespace dcrelay {

class ListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        QString title;
        double twips;   // width as designed, the least it gets; 15 twips are one pixel at 96 dpi
        QString sample = {}; // a typical cell: the column is at least as wide as it in the font in use
    };

    using QAbstractTableModel::QAbstractTableModel;

    // Removes every row and column, then sets the columns.
    void setColumns(const QList<Column> &columns);
    void clearRows();
    // Columns and rows in one reset (a rebuild of the whole list).
    void setContent(const QList<Column> &columns, QList<QStringList> rows);
    void addRow(const QStringList &cells);
    void removeListRow(int row);

    const QList<Column> &columns() const { return columns_; }
    const QList<QStringList> &rows() const { return rows_; }
    QString cell(int row, int column) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<Column> columns_;
    QList<QStringList> rows_;
};

} // namespace dcrelay
