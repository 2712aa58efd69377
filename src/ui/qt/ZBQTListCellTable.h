// Which table row each cell widget of the list control belongs to. Entries
// hold guarded pointers, so a widget that Qt deleted with its row or cell is
// never reached through the table. The widgets are kept by row, so that
// finding a row's widget (a progress update) costs the same at any list
// length; only inserting or removing a row moves the rows after it.
#pragma once
#include <QList>
#include <QPointer>
#include <QVector>

#include <vector>

template <typename Widget>
class CZBQTListCellTable {
public:
    void Add(Widget* widget, int row)
    {
        if (!widget || row < 0)
            return;
        if (static_cast<size_t>(row) >= m_rows.size())
            m_rows.resize(static_cast<size_t>(row) + 1);
        Purge(m_rows[static_cast<size_t>(row)]);
        m_rows[static_cast<size_t>(row)].append(widget);
    }
    void Clear() { m_rows.clear(); }
    bool IsEmpty()
    {
        for (Slot& slot : m_rows) {
            Purge(slot);
            if (!slot.isEmpty())
                return false;
        }
        return true;
    }

    // The first live widget of the row, or null.
    Widget* FirstOfRow(int row)
    {
        return FirstOfRow(row, [](Widget*) { return true; });
    }
    // The first live widget of the row that matches, or null.
    template <typename Pred>
    Widget* FirstOfRow(int row, Pred pred)
    {
        if (row < 0 || static_cast<size_t>(row) >= m_rows.size())
            return nullptr;
        for (const QPointer<Widget>& w : m_rows[static_cast<size_t>(row)])
            if (w && pred(w.data()))
                return w.data();
        return nullptr;
    }
    // The live widgets of the row.
    QList<Widget*> OfRow(int row)
    {
        QList<Widget*> list;
        if (row >= 0 && static_cast<size_t>(row) < m_rows.size())
            for (const QPointer<Widget>& w : m_rows[static_cast<size_t>(row)])
                if (w)
                    list.append(w.data());
        return list;
    }
    // The row of a widget, or -1.
    int RowOf(const Widget* widget)
    {
        for (size_t r = 0; r < m_rows.size(); ++r)
            for (const QPointer<Widget>& w : m_rows[r])
                if (w && w.data() == widget)
                    return static_cast<int>(r);
        return -1;
    }
    QList<Widget*> Widgets()
    {
        QList<Widget*> list;
        for (const Slot& slot : m_rows)
            for (const QPointer<Widget>& w : slot)
                if (w)
                    list.append(w.data());
        return list;
    }
    // Takes the row's live widgets that match out of the table (the row
    // stays); the caller disposes of them.
    template <typename Pred>
    QList<Widget*> TakeFromRow(int row, Pred pred)
    {
        QList<Widget*> taken;
        if (row < 0 || static_cast<size_t>(row) >= m_rows.size())
            return taken;
        Slot& slot = m_rows[static_cast<size_t>(row)];
        for (int i = slot.size() - 1; i >= 0; --i) {
            if (slot[i] && pred(slot[i].data())) {
                taken.prepend(slot[i].data());
                slot.removeAt(i);
            }
        }
        Purge(slot);
        return taken;
    }

    // A row was removed: its entries go, later rows move up by one.
    void RowRemoved(int row)
    {
        if (row >= 0 && static_cast<size_t>(row) < m_rows.size())
            m_rows.erase(m_rows.begin() + row);
    }
    // A row was inserted before row: that row and later ones move down by one.
    void RowInserted(int row)
    {
        if (row >= 0 && static_cast<size_t>(row) < m_rows.size())
            m_rows.insert(m_rows.begin() + row, Slot());
    }

    // Rows were reordered (a sort): an entry of old row r moves to newRowOf[r].
    void RowsMoved(const QVector<int>& newRowOf)
    {
        std::vector<Slot> moved;
        for (size_t r = 0; r < m_rows.size(); ++r) {
            // A row the order does not cover stays where it is.
            const bool bCovered = static_cast<int>(r) < newRowOf.size();
            if (bCovered && newRowOf[static_cast<int>(r)] < 0)
                continue;
            const size_t to = bCovered ? static_cast<size_t>(newRowOf[static_cast<int>(r)]) : r;
            if (to >= moved.size())
                moved.resize(to + 1);
            moved[to] += m_rows[r];
        }
        m_rows.swap(moved);
    }

private:
    using Slot = QList<QPointer<Widget>>;

    static void Purge(Slot& slot)
    {
        for (int i = slot.size() - 1; i >= 0; --i)
            if (!slot[i])
                slot.removeAt(i);
    }

    std::vector<Slot> m_rows;
};
