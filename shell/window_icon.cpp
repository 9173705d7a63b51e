#include "shell/window_icon.h"

#include <QDir>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <map>
#include <memory>

namespace shell {
namespace {

// Square images, tcp-server-<size>.png, by their size in pixels.
class WindowIconEngine final : public QIconEngine {
 public:
  explicit WindowIconEngine(std::map<int, QString> files) : files_(std::move(files)) {}

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    for (const auto& [side, file] : files_) sizes.append(QSize(side, side));
    return sizes;
  }

  // As with every QIcon: never larger than asked for, smaller where no
  // image is that large.
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = Nearest(size);
    if (side == 0) return {};
    const QSize image(side, side);
    return image.boundedTo(size) == image ? image : image.scaled(size, Qt::KeepAspectRatio);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = Nearest(size);
    if (side == 0) return {};
    QPixmap& decoded = decoded_[side];
    if (decoded.isNull()) {
      QImageReader reader(files_.at(side), "png");
      // Read as the PNG it is: asking Qt's format plugins whether they know
      // the data would load every one of them.
      reader.setAutoDetectImageFormat(false);
      decoded = QPixmap::fromImage(reader.read());
    }
    const QSize fit = actualSize(size, QIcon::Normal, QIcon::Off);
    if (decoded.isNull() || decoded.size() == fit) return decoded;
    return decoded.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
  }

  QIconEngine* clone() const override { return new WindowIconEngine(*this); }
  QString key() const override { return QStringLiteral("tcp-server-window-icon"); }

 private:
  // The smallest size at least as large as asked for, else the largest.
  int Nearest(const QSize& size) const {
    if (files_.empty()) return 0;
    const auto at_least = files_.lower_bound(std::max(size.width(), size.height()));
    return at_least != files_.end() ? at_least->first : files_.rbegin()->first;
  }

  std::map<int, QString> files_;
  std::map<int, QPixmap> decoded_;
};

}  // namespace

QIcon WindowIcon() {
  std::map<int, QString> files;
  const QString prefix = QStringLiteral("tcp-server-");
  for (const QString& name : QDir(QStringLiteral(":/icons")).entryList({prefix + QStringLiteral("*.png")})) {
    bool number = false;
    const int side = name.mid(prefix.size(), name.size() - prefix.size() - 4).toInt(&number);
    if (number && side > 0) files.emplace(side, QStringLiteral(":/icons/") + name);
  }
  return QIcon(new WindowIconEngine(std::move(files)));
}

}  // namespace shell
