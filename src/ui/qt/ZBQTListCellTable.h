// Which table row each cell widget of the list control belongs to. Entries
// hold guarded pointers, so a widget that Qt deleted with its row or cell is
// never reached through the table.
#pragma once
#include <QList>
#include <QPointer>
#include <QVector>

template <typename Widget>
class CZBQTListCellTable {
public:
    struct Entry {
        QPointer<Widget> widget;
        int row;
    };

    void Add(Widget* widget, int row)
    {
        Purge();
        m_entries.append(Entry{widget, row});
    }
    void Clear() { m_entries.clear(); }
    bool IsEmpty()
    {
        Purge();
        return m_entries.isEmpty();
    }

    // The first live widget of the row, or null.
    Widget* FirstOfRow(int row)
    {
        Purge();
        for (const Entry& e : m_entries)
            if (e.row == row)
                return e.widget.data();
        return nullptr;
    }
    // The first live widget of the row that matches, or null.
    template <typename Pred>
    Widget* FirstOfRow(int row, Pred pred)
    {
        Purge();
        for (const Entry& e : m_entries)
            if (e.row == row && pred(e.widget.data()))
                return e.widget.data();
        return nullptr;
    }
    // The row of a widget, or -1.
    int RowOf(const Widget* widget)
    {
        Purge();
        for (const Entry& e : m_entries)
            if (e.widget.data() == widget)
                return e.row;
        return -1;
    }
    QList<Widget*> Widgets()
    {
        Purge();
        QList<Widget*> list;
        for (const Entry& e : m_entries)
            list.append(e.widget.data());
        return list;
    }
    QList<Entry>& Entries()
    {
        Purge();
        return m_entries;
    }

    // A row was removed: its entries go, later rows move up by one.
    void RowRemoved(int row)
    {
        Purge();
        for (int i = m_entries.size() - 1; i >= 0; --i) {
            if (m_entries[i].row == row)
                m_entries.removeAt(i);
            else if (m_entries[i].row > row)
                --m_entries[i].row;
        }
    }
    // A row was inserted before row: that row and later ones move down by one.
    void RowInserted(int row)
    {
        Purge();
        for (Entry& e : m_entries)
            if (e.row >= row)
                ++e.row;
    }

    // Rows were reordered (a sort): an entry of old row r moves to newRowOf[r].
    void RowsMoved(const QVector<int>& newRowOf)
    {
        Purge();
        for (Entry& e : m_entries)
            if (e.row >= 0 && e.row < newRowOf.size())
                e.row = newRowOf[e.row];
    }

private:
    void Purge()
    {
        for (int i = m_entries.size() - 1; i >= 0; --i)
            if (!m_entries[i].widget)
                m_entries.removeAt(i);
    }

    QList<Entry> m_entries;
};
