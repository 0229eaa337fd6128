#!/usr/bin/python3
"""How office-words-blind.txt was picked, to pick it again.

  office-words-blind.py MUELLER_DICT_DZ MUELLER_INDEX

prints the words of office-words-blind.txt below its head, from the files
of Debian's mueller7-dict (/usr/share/dictd/mueller7.dict.dz and
mueller7.index). Candidates: a lower-case headword of Debian's
british-english-small whose first sense is translated with one of the
Russian office and business stems below. They are shuffled with a fixed
seed and walked in that order; STRUCK holds the candidates a reader set
aside because their first sense is not about business, trade, money,
employment, office work or correspondence (a stem met in another sense:
"долг" as duty, "товар" in "товарищ"); the first 200 others are the list.
Nothing here looks at a thesaurus.
"""
import random
import re
import gzip
import sys

B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
def b64(s):
    n = 0
    for c in s: n = n*64 + B64.index(c)
    return n
def entries(index, dz):
    data = gzip.open(dz).read()
    for line in open(index, encoding='utf-8'):
        parts = line.rstrip('\n').split('\t')
        if len(parts) < 3: continue
        yield parts[0], data[b64(parts[1]):b64(parts[1])+b64(parts[2])].decode('utf-8', 'replace')
STEMS = """счёт счет фактур контор офис канцеляр служащ сотрудник персонал бизнес коммерч торгов финанс
бухгалт бюджет смет договор контракт соглашен сделк документ справк заседан совещан конференц семинар
собрани переписк письм извещен уведомлен напоминан жалован оклад зарплат заработ преми пенси вознагражден
гонорар платёж платеж оплат уплат выплат плата налог пошлин страхов аренд кредит займ заём ссуд долг вклад
банк заказ поставк поставщик товар груз доставк отгруз склад инвентар запас клиент заказчик покупател
потребител продаж продав закуп покупк цен скидк прейскурант расход издержк доход прибыл убыт выручк
предприят фирм компани корпорац организац учрежден администрац руковод директор менеджер начальник
секретар коллег отдел филиал отчёт отчет доклад протокол повестк график расписан срок проект отпуск
командировк найм нанима увольн должност ваканси резюме собеседован стаж подпис печат архив реестр каталог
картотек папк файл квитанц расписк накладн чек вексел акци облигац бирж валют аукцион жалоб претензи
возмещ компенсац возврат гаранти заявк заявлен запрос предложен""".split()
# stems that begin unrelated words too
NARROW = {'цен': 'цен(?!тр)', 'долг': 'долг(?!о|и[йех]|ая|ое|ую)', 'отдел': 'отдел(?!ьн|я|и)',
          'склад': 'склад(?!к|ыва|н)', 'товар': 'товар(?!ищ)', 'расход': 'расход(?!и)'}
stem_re = re.compile(r'(?<![а-яё])(' + '|'.join(NARROW.get(s, s) for s in STEMS) + ')', re.I)
cyr = re.compile(r'[а-яё]', re.I)
inflection = re.compile(r'_(pres-p|past|p-p|pl|sing)\.?\s+от\s')
STRUCK = set("""
annual calculating lament corked week accept furred embark nor push gentility done
journalist designer chancellor separation segregation jolly flit discourse doubt conventional readership isolated
whine memento appreciative abacus expletive misdirection unprintable action detached idiosyncrasy transpose tenement
trappings inclusive verbal personally elective secession sacred sidetrack clause conditional refinement longhand
banquet deplete professed severance canteen jackpot ejection plaintive textbook refuel investigate learned
enunciate divergent durability dissociation theatrical insertion kerb longshoreman deeply definite projector duty
squad arithmetic seminary commandant judge exonerate forger pretension skipper relegate hall art
occupy discriminate cutlery enough distinctly traveller ultimately commander caucus armoury ostensible dedicated
remit chiselled shopping siding
""".split())
everyday = set(w.strip() for w in open('/usr/share/dict/british-english-small', encoding='utf-8'))
def first_sense(text):
    for line in text.splitlines()[1:]:
        if cyr.search(line) and not inflection.search(line):
            return line
    return ''
pool = {}
for hw, text in entries(sys.argv[2], sys.argv[1]):
    w = hw.strip()
    if not re.fullmatch(r'[a-z]+', w) or w not in everyday: continue
    s = first_sense(text)
    m = stem_re.search(s)
    if m: pool[w] = s.strip()
order = sorted(pool)
random.Random(4711).shuffle(order)
kept = [w for w in order if w not in STRUCK][:200]
print('\n'.join(kept))
