#include "programmer/window/log_list.h"

#include <QAbstractListModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QTime>

class LogLineModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= lines_.size()) return {};
    return lines_[index.row()];
  }

  void Add(const QString& line) {
    const int row = static_cast<int>(lines_.size());
    beginInsertRows({}, row, row);
    lines_.append(line);
    endInsertRows();
  }
  void AppendToLast(const QString& text) {
    lines_.last() += text;
    const QModelIndex last = index(static_cast<int>(lines_.size()) - 1);
    emit dataChanged(last, last, {Qt::DisplayRole});
  }
  const QStringList& Lines() const { return lines_; }

 private:
  QStringList lines_;
};

LogList::LogList(QWidget* parent) : QListView(parent), model_(new LogLineModel(this)) {
  setModel(model_);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextElideMode(Qt::ElideNone);
}

LogList::~LogList() = default;

void LogList::AddLine(const QString& text) {
  const QTime now = QTime::currentTime();
  model_->Add(QString::asprintf("%02i:%02i:%02i  ", now.hour(), now.minute(), now.second()) + text);
  SelectLast();
}

void LogList::AppendToLastLine(const QString& text) {
  if (model_->Lines().isEmpty()) return;
  model_->AppendToLast(text);
  SelectLast();
}

void LogList::SelectLast() {
  const QModelIndex last = model_->index(model_->rowCount() - 1);
  setCurrentIndex(last);
  scrollTo(last);
}

void LogList::CopySelection() {
  const int line = SelectedLine();
  if (line < 0) return;
  QGuiApplication::clipboard()->setText(model_->Lines()[line]);
}

int LogList::LineCount() const { return model_->rowCount(); }

QString LogList::Line(int n) const { return n >= 0 && n < LineCount() ? model_->Lines()[n] : QString(); }

int LogList::SelectedLine() const {
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  return selected.isEmpty() ? -1 : selected.front().row();
}
