#include "paramfields.h"

namespace dtuconf {

QString &ParamFields::at(FieldRef f)
{
    switch (f.group) {
    case Group::Text1: return text1.at(f.index);
    case Group::Text2: return text2.at(f.index);
    case Group::Text3: return text3.at(f.index);
    case Group::Text4: return text4.at(f.index);
    case Group::Text8: return text8.at(f.index);
    case Group::Combo1: return combo1.at(f.index);
    case Group::Combo: break;
    }
    return combo.at(f.index);
}

const QString &ParamFields::at(FieldRef f) const
{
    return const_cast<ParamFields *>(this)->at(f);
}

void clear_fields(ParamFields &f)
{
    f.text1.fill({});
    f.text2.fill({});
    f.text3.fill({});
    f.text4.fill({});
    f.text8.fill({});
    f.combo1.fill({});
    f.combo.fill({});
    f.label2 = QStringLiteral("****");
}

QString field_object_name(FieldRef f)
{
    static const char *const names[] = {"Text1", "Text2", "Text3", "Text4", "Text8", "Combo1", "Combo"};
    const QString base = QString::fromLatin1(names[int(f.group)]);
    if (f.group == Group::Combo)
        return base + QString::number(f.index);
    return base + QLatin1Char('(') + QString::number(f.index) + QLatin1Char(')');
}

} // namespace dtuconf
