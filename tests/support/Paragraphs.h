// Real paragraphs in many languages and scripts, in UTF-8, for the suites that check what the encoding
// detector and the downloads make of text: the same few sentences about this program, written as a
// speaker of each language would write them. The European ones carry only a few letters beyond ASCII,
// which is where double-byte evidence used to outweigh the UTF-8 evidence.
#pragma once

struct TParagraph {
  const char* Language;
  const char* Utf8;
};

inline constexpr TParagraph kParagraphs[] = {
    {"Arabic", "تقوم هذه الأداة بتحويل عناوين الويب الطويلة إلى روابط قصيرة. الصق العناوين في مربع النص، "
               "عنوانا في كل سطر، ثم اضغط على الزر وانتظر رد الخادم."},
    {"Czech", "Tento nástroj převádí dlouhé webové adresy na krátké odkazy. Vložte adresy do textového pole, "
              "každou na samostatný řádek, a klikněte na tlačítko. Odpověď služby se zobrazí místo adres."},
    {"Greek", "Αυτό το εργαλείο μετατρέπει μεγάλες διευθύνσεις ιστού σε σύντομους συνδέσμους. Επικολλήστε τις "
              "διευθύνσεις στο πλαίσιο κειμένου, μία σε κάθε γραμμή, και πατήστε το κουμπί."},
    {"Hebrew", "הכלי הזה הופך כתובות אינטרנט ארוכות לקישורים קצרים. הדביקו את הכתובות בתיבת הטקסט, כל כתובת "
               "בשורה נפרדת, ולחצו על הכפתור."},
    {"Croatian", "Ovaj alat pretvara duge web adrese u kratke poveznice. Zalijepite adrese u tekstno polje, "
                 "svaku u zaseban redak, i pritisnite gumb. Odgovor poslužitelja pojavit će se umjesto adresa."},
    {"Italian", "Questo strumento trasforma gli indirizzi web lunghi in collegamenti brevi. Incolla gli "
                "indirizzi nella casella di testo, uno per riga, poi premi il pulsante: la risposta del "
                "servizio comparirà al posto degli indirizzi. È facile e non serve più di un minuto."},
    {"Latvian", "Šis rīks pārvērš garas tīmekļa adreses īsās saitēs. Ielīmējiet adreses teksta laukā, katru "
                "savā rindā, un nospiediet pogu. Servera atbilde parādīsies adrešu vietā."},
    {"Maltese", "Din l-għodda tbiddel indirizzi twal tal-web f'links qosra. Waħħal l-indirizzi fil-kaxxa "
                "tat-test, wieħed f'kull linja, u agħfas il-buttuna."},
    {"Polish", "To narzędzie zamienia długie adresy internetowe na krótkie linki. Wklej adresy do pola "
               "tekstowego, każdy w osobnym wierszu, i kliknij przycisk. Odpowiedź serwera pojawi się w miejscu "
               "adresów."},
    {"Romanian", "Acest instrument transformă adresele web lungi în linkuri scurte. Lipiți adresele în caseta "
                 "de text, câte una pe fiecare rând, și apăsați butonul."},
    {"Slovak", "Tento nástroj mení dlhé webové adresy na krátke odkazy. Vložte adresy do textového poľa, "
               "každú na samostatný riadok, a kliknite na tlačidlo."},
    {"Slovenian", "To orodje pretvori dolge spletne naslove v kratke povezave. Prilepite naslove v besedilno "
                  "polje, vsakega v svojo vrstico, in kliknite gumb. Odgovor strežnika se prikaže čez nekaj "
                  "trenutkov."},
    {"Estonian", "See tööriist muudab pikad veebiaadressid lühikesteks linkideks. Kleepige aadressid "
                 "tekstikasti, iga aadress eraldi reale, ja vajutage nuppu."},
    {"Finnish", "Tämä työkalu muuttaa pitkät verkko-osoitteet lyhyiksi linkeiksi. Liitä osoitteet "
                "tekstikenttään, kukin omalle rivilleen, ja paina painiketta."},
    {"Portuguese", "Esta ferramenta transforma endereços web longos em links curtos. Cole os endereços na caixa "
                   "de texto, um por linha, e clique no botão. A resposta do serviço aparece no lugar dos "
                   "endereços."},
    {"Russian", "Этот инструмент превращает длинные веб-адреса в короткие ссылки. Вставьте адреса в текстовое "
                "поле, по одному на строку, и нажмите кнопку."},
    {"Japanese", "このツールは長いウェブアドレスを短いリンクに変換します。テキストボックスにアドレスを一行ずつ"
                 "貼り付けて、ボタンを押してください。"},
    {"Korean", "이 도구는 긴 웹 주소를 짧은 링크로 바꿉니다. 텍스트 상자에 주소를 한 줄에 하나씩 붙여 넣고 "
               "버튼을 누르세요."},
    {"Thai", "เครื่องมือนี้เปลี่ยนที่อยู่เว็บที่ยาวให้เป็นลิงก์สั้น วางที่อยู่ลงในกล่องข้อความ บรรทัดละหนึ่งรายการ "
             "แล้วกดปุ่ม"},
    {"Hindi", "यह उपकरण लंबे वेब पतों को छोटे लिंक में बदल देता है। पतों को टेक्स्ट बॉक्स में चिपकाएँ, हर पता "
              "एक अलग पंक्ति में, और बटन दबाएँ।"},
    {"Simplified Chinese", "这个工具把很长的网址变成短链接。把网址粘贴到文本框里，每行一个，然后点击按钮，"
                           "服务器的回复会显示在原来的位置。"},
    {"Traditional Chinese", "這個工具把很長的網址變成短連結。把網址貼到文字方塊裡，每行一個，然後點擊按鈕，"
                            "伺服器的回覆會顯示在原來的位置。"},
};
