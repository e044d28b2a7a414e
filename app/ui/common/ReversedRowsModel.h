#pragma once

#include <QAbstractProxyModel>
#include <QList>
#include <QMetaObject>

namespace palomet::ui {

// A flat list model in reverse order (the source's last row is row 0) that passes each change of
// the source on as the same kind of change: an insertion stays an insertion, a moved row a moved
// row. A bottom-to-top list of the newest items first is built on it without a sort proxy, which
// would turn every move into a layout change (and the view would build its delegates anew).
class ReversedRowsModel : public QAbstractProxyModel
{
    Q_OBJECT

public:
    explicit ReversedRowsModel(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *source) override;

    QModelIndex index(int row, int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;

    // The source row of a row of this model, and back (both counted as the rows stand).
    int sourceRow(int row) const { return m_count - 1 - row; }
    int rowOfSource(int sourceRow) const { return m_count - 1 - sourceRow; }

private:
    void beginReset();
    void endReset();

    // The rows as this model last announced them; the source's count may already differ while
    // one of its changes is being passed on.
    int m_count = 0;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace palomet::ui
