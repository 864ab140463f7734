/* UTF-8 */
Müller € 😀
